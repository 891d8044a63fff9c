"""One file's proxy and its audit report: the task a batch runs per file,
locally or on a Dask worker, and what `vorrel proxy` runs once."""

import os
import time
import traceback

# Report statuses; a batch resumes past "done" only.
DONE, FAILED, INVALID = "done", "failed", "invalid"


def _peak_memory_bytes():
    """The process's peak resident memory since the last reset (VmHWM)."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    import resource

    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def _reset_peak_memory():
    """Starts a new peak for this file (Linux: writing 5 to clear_refs)."""
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
    except OSError:
        pass


def run_audit(vorrel, proxy_path, source_path=None, offset=None):
    """vorrel.audit of a written proxy, or (None, reason) when it cannot run."""
    audit = getattr(vorrel, "audit", None)
    if audit is None:
        return None, "this vorrel build has no vorrel.audit"
    proxy = vorrel.load(proxy_path)
    source = vorrel.load(source_path) if source_path else None
    return audit(proxy, source, offset=offset), None


def audit_is_valid(audit):
    """The audit's verdict; None when it gives none."""
    if not isinstance(audit, dict):
        return None
    for key in ("valid", "is_valid", "ok"):
        if key in audit:
            return bool(audit[key])
    return None


def face_target(vorrel, input_path, faces_ratio):
    """target_faces for --faces-ratio: the ratio times the input's faces."""
    faces = vorrel.load(input_path).face_count
    return max(16, round(faces_ratio * faces))


def proxy_file(input_path, output_path, options, faces_ratio=None, require_valid=False):
    """Builds the proxy of one file and returns its report (a JSON-ready dict).

    Every failure is recorded in the report instead of raised, so that one
    broken file never stops a batch; KeyboardInterrupt alone propagates, and
    then the output file does not exist.
    """
    import vorrel

    report = {"input_path": str(input_path), "output_path": str(output_path), "vorrel_version": vorrel.__version__,
              "status": FAILED}
    start = time.monotonic()
    _reset_peak_memory()
    try:
        options = dict(options)
        if faces_ratio is not None:
            options["target_faces"] = face_target(vorrel, input_path, faces_ratio)
        os.makedirs(os.path.dirname(os.path.abspath(output_path)), exist_ok=True)
        result = vorrel._proxy_report(str(input_path), str(output_path), **options)
    except KeyboardInterrupt:
        raise
    except Exception as error:  # recorded, never fatal to a batch
        report["error"] = f"{type(error).__name__}: {error}"
        report["wall_seconds"] = time.monotonic() - start
        return report

    settings = dict(result["settings"])
    cell = result["cell_size"]
    settings["offset_cells"] = settings.pop("offset")
    settings["offset_world"] = settings["offset_cells"] * cell
    settings["cell_size"] = cell
    report.update(
        settings=settings,
        requested_options=options,
        stage_seconds={label: seconds for label, seconds in result["stage_seconds"]},
        input_vertices=result["input_vertices"],
        input_faces=result["input_faces"],
        output_vertices=result["output_vertices"],
        output_faces=result["output_faces"],
        face_ratio=result["output_faces"] / result["input_faces"] if result["input_faces"] else None,
        output_bytes=os.path.getsize(output_path),
    )
    try:
        audit, missing = run_audit(vorrel, output_path, input_path, settings["offset_world"])
        report["audit"] = audit
        if missing:
            report["audit_error"] = missing
    except KeyboardInterrupt:
        os.remove(output_path)
        raise
    except Exception:
        report["audit"] = None
        report["audit_error"] = traceback.format_exc(limit=1).strip().splitlines()[-1]
    report["status"] = DONE
    if require_valid:
        verdict = audit_is_valid(report["audit"])
        if verdict is not True:
            report["status"] = INVALID
            report["error"] = ("the proxy failed its audit" if verdict is False
                               else "--require-valid needs vorrel.audit with a verdict")
    report["peak_memory_bytes"] = _peak_memory_bytes()
    report["wall_seconds"] = time.monotonic() - start
    return report
