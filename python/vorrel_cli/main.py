"""The `vorrel` command line.

Exit codes: 0 done, 1 failed, 2 usage error, 3 proxy produced but invalid
(with --require-valid), 130 interrupted.
"""

import argparse
import json
import os
import sys

EXIT_DONE, EXIT_FAILED, EXIT_USAGE, EXIT_INVALID, EXIT_INTERRUPTED = 0, 1, 2, 3, 130


def _console_flags(parser):
    parser.add_argument("--threads", type=int, help="worker threads (default: the CPUs this process may use)")
    parser.add_argument("--quiet", action="store_true", help="no progress lines")
    parser.add_argument("--progress", choices=["auto", "plain", "off"], help="progress lines (VORREL_PROGRESS)")


def _configure_environment(argv):
    """The module reads its console and thread cap at import, so the flags
    that choose them are read before it is imported."""
    early = argparse.ArgumentParser(add_help=False)
    _console_flags(early)
    known, _ = early.parse_known_args(argv)
    if known.quiet:
        os.environ["VORREL_PROGRESS"] = "off"
    elif known.progress:
        os.environ["VORREL_PROGRESS"] = known.progress
    if known.threads is not None and known.threads >= 1:
        os.environ["VORREL_NUM_THREADS"] = str(known.threads)


def _build_parser(vorrel):
    from vorrel_cli.flags import add_option_flags

    parser = argparse.ArgumentParser(prog="vorrel", description="Closed proxy meshes for heavy triangle meshes.")
    parser.add_argument("--version", action="version", version=f"vorrel {vorrel.__version__}")
    commands = parser.add_subparsers(dest="command", required=True)

    def proxy_flags(sub):
        sub.set_defaults(option_names=add_option_flags(sub, vorrel.proxy_from_path))
        sub.add_argument("--faces-ratio", type=float, metavar="R", help="target_faces = R x the input's faces")
        sub.add_argument("--require-valid", action="store_true", help="exit 3 when the proxy fails its audit")
        _console_flags(sub)

    proxy = commands.add_parser("proxy", help="build the proxy of one file")
    proxy.add_argument("input")
    proxy.add_argument("output")
    proxy_flags(proxy)
    proxy.add_argument("--scene", action="store_true", help="the whole scene with its transforms")
    proxy.add_argument("--report", metavar="FILE.json", help="write the audit report here")

    lod = commands.add_parser("lod", help="write a LOD chain (LOD0 is the input)")
    lod.add_argument("input")
    lod.add_argument("out_dir")
    lod.set_defaults(option_names=add_option_flags(lod, vorrel.generate_lod_chain))
    lod.add_argument("--format", help="output extension (default: the input's)")
    _console_flags(lod)

    audit = commands.add_parser("audit", help="audit a proxy, optionally against its source")
    audit.add_argument("proxy")
    audit.add_argument("--source")
    _console_flags(audit)

    info = commands.add_parser("info", help="counts, bounds, attributes and format of a mesh file, and the meshes "
                                            "its scene places")
    info.add_argument("file")
    _console_flags(info)

    convert = commands.add_parser("convert", help="rewrite a mesh in another format, with its normals and UVs")
    convert.add_argument("input")
    convert.add_argument("output")
    _console_flags(convert)

    batch = commands.add_parser("batch", help="proxy every file of folders and globs")
    batch.add_argument("inputs", nargs="+")
    batch.add_argument("--out", required=True, metavar="DIR")
    batch.add_argument("--format", help="output extension (default: each input's)")
    batch.add_argument("--jobs", type=int, default=1, help="files at once on this machine (default 1)")
    batch.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler (tcp://host:8786) or 'dask'")
    batch.add_argument("--report", metavar="report.jsonl", help="append one JSON line per file")
    batch.add_argument("--resume", action="store_true", help="skip files the report says are done")
    proxy_flags(batch)
    return parser


def _write_json(data, path=None):
    text = json.dumps(data, indent=2)
    if path:
        with open(path, "w") as out:
            out.write(text + "\n")
    else:
        print(text)


def _status_code(report):
    return {"done": EXIT_DONE, "invalid": EXIT_INVALID}.get(report["status"], EXIT_FAILED)


def cmd_proxy(vorrel, args, options):
    from vorrel_cli.report import proxy_file

    report = proxy_file(args.input, args.output, options, args.faces_ratio, args.require_valid, scene=args.scene)
    if args.report:
        _write_json(report, args.report)
    if report["status"] != "done":
        print(f"vorrel: {args.input}: {report.get('error', report['status'])}", file=sys.stderr)
    return _status_code(report)


def cmd_lod(vorrel, args, options):
    mesh = vorrel.load(args.input)
    stem, own = os.path.splitext(os.path.basename(args.input))
    extension = args.format or own.lstrip(".")
    os.makedirs(args.out_dir, exist_ok=True)
    for level, lod in enumerate(vorrel.generate_lod_chain(mesh, **options)):
        path = os.path.join(args.out_dir, f"{stem}_lod{level}.{extension}")
        vorrel.save(lod, path)
        print(f"{path}: {lod.face_count} faces")
    return EXIT_DONE


def cmd_audit(vorrel, args, options):
    from vorrel_cli.report import audit_is_valid, run_audit

    audit, missing = run_audit(vorrel, args.proxy, args.source)
    if missing:
        print(f"vorrel: cannot audit: {missing}", file=sys.stderr)
        return EXIT_FAILED
    _write_json(audit)
    return EXIT_INVALID if audit_is_valid(audit) is False else EXIT_DONE


def cmd_info(vorrel, args, options):
    from vorrel_cli.describe import describe

    _write_json(describe(vorrel, args.file))
    return EXIT_DONE


def cmd_convert(vorrel, args, options):
    converted = vorrel._convert(args.input, args.output)
    carried = [name for name, present in (("normals", converted["normals"]), ("texture coordinates", converted["uvs"]))
               if present]
    print(f"{args.output}: {converted['vertices']} vertices, {converted['faces']} faces"
          + (f", with {' and '.join(carried)}" if carried else ""))
    return EXIT_DONE


def cmd_batch(vorrel, args, options):
    from vorrel_cli.batch import UsageError, run_batch

    if args.scheduler and args.jobs > 1:
        print("vorrel: --jobs applies to local batches only", file=sys.stderr)
        return EXIT_USAGE
    if args.jobs > 1 and args.threads is None:
        os.environ["VORREL_NUM_THREADS"] = str(max(1, vorrel.get_num_threads() // args.jobs))
    try:
        return run_batch(args.inputs, args.out, options, args.format, args.faces_ratio, args.require_valid,
                         args.scheduler, args.report, args.resume, args.jobs)
    except UsageError as error:
        print(f"vorrel: {error}", file=sys.stderr)
        return EXIT_USAGE


COMMANDS = {"proxy": cmd_proxy, "lod": cmd_lod, "audit": cmd_audit, "info": cmd_info, "convert": cmd_convert,
            "batch": cmd_batch}


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    _configure_environment(argv)
    import vorrel

    from vorrel_cli.flags import given_options

    parser = _build_parser(vorrel)
    try:
        args = parser.parse_args(argv)
    except SystemExit as exit:
        return exit.code
    if args.threads is not None:
        if args.threads < 1:
            parser.error("--threads must be at least 1")
        vorrel.set_num_threads(args.threads)
    options = given_options(args, getattr(args, "option_names", []))
    try:
        return COMMANDS[args.command](vorrel, args, options)
    except KeyboardInterrupt:
        print("vorrel: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except (OSError, ValueError, TypeError) as error:
        print(f"vorrel: {error}", file=sys.stderr)
        return EXIT_FAILED
