"""qrngen_stack_maps(): qrngen as a step of a Bazel build.

    load("@qrngen//bazel:defs.bzl", "qrngen_stack_maps")

    qrngen_stack_maps(
        name = "maps",
        srcs = ["story.obj", "intro.obj"],
    )

declares, for each object file, <name>/<stem>.obj (the patched object file),
<name>/<stem>.pch (the stack map) and <name>/<stem>.err (the error log, this
run's lines alone), where <stem> is the file's name without its last
extension, and runs qrngen, built from source, once per file. The object file
is only read.

Each action names every output by option and reads no settings file
(--no-settings): the file the tool would otherwise read lies beside its
binary's real path, outside the sandbox and outside what the action
declares. With -q each problem shows in the build's output as
"FILE: error: MESSAGE"; with fail_on_error = True a file with problems fails
the build.
"""

def _stem(file):
    if file.extension:
        return file.basename[:-len(file.extension) - 1]
    return file.basename

def _stack_maps_impl(ctx):
    outputs = []
    seen = {}
    for src in ctx.files.srcs:
        stem = _stem(src)
        if stem in seen:
            fail("two object files named %s: their outputs would be the same files" % stem)
        seen[stem] = True
        obj, pch, err = [
            ctx.actions.declare_file("%s/%s.%s" % (ctx.label.name, stem, ext))
            for ext in ("obj", "pch", "err")
        ]
        args = ctx.actions.args()
        args.add_all(["--no-settings", "-q"])
        if ctx.attr.fail_on_error:
            args.add("--fail-on-error")
        args.add("--pch", pch)
        args.add("--obj", obj)
        args.add("--log", err)
        args.add("--")
        args.add(src)
        ctx.actions.run(
            executable = ctx.executable._qrngen,
            arguments = [args],
            inputs = [src],
            outputs = [obj, pch, err],
            mnemonic = "QrngenStackMap",
            progress_message = "qrngen %s" % src.short_path,
        )
        outputs += [obj, pch, err]
    return [DefaultInfo(files = depset(outputs))]

qrngen_stack_maps = rule(
    implementation = _stack_maps_impl,
    doc = "Runs qrngen on each object file of srcs; see the file's doc.",
    attrs = {
        "srcs": attr.label_list(
            allow_files = True,
            mandatory = True,
            doc = "the object files",
        ),
        "fail_on_error": attr.bool(
            default = False,
            doc = "a file with problems fails the build (qrngen --fail-on-error)",
        ),
        "_qrngen": attr.label(
            default = Label("//:qrngen"),
            executable = True,
            cfg = "exec",
        ),
    },
)
