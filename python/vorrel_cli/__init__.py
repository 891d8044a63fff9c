"""The ``vorrel`` command: proxies, LOD chains, audits and folder batches
on one machine or a Dask cluster, each file described by one JSON report."""
