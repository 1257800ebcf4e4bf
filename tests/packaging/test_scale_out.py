"""The scale-out recipes, dry-run on this machine with their own shard count: the Kubernetes
Indexed Job's pods (the manifest parsed, each pod's arguments as the cluster would expand
them, run with the image's entrypoint replaced by the built program), the README's GNU
parallel line with this machine as the only SSH login, and the Slurm array's tasks. Every
recipe's shards, writing into one shared folder, must leave exactly the files, byte for byte,
of one unsharded run over the same list, and each shard's report must say which part it was."""

import argparse
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dockerfile  # noqa: E402

# Small workbooks of the corpus, a dozen worksheets in all; .xls and .xlsx.
BOOKS = ["Book1.xlsx", "merge_cells.xlsx", "Formate.xls", "cell_style_simple.xlsx", "sheet_visibility.xls"]
SHARD_OPTIONS = {"--shard", "--shards", "--report", "--jobs", "-j"}


def digests(folder):
    """Every entry of the folder, hidden ones too: name -> SHA-256."""
    result = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            result[name + "/"] = "folder"
        else:
            with open(path, "rb") as f:
                result[name] = hashlib.sha256(f.read()).hexdigest()
    return result


def run(command, env=None, cwd=None, shell=False):
    shown = command if shell else " ".join(shlex.quote(c) for c in command)
    print(f"+ {shown}", flush=True)
    result = subprocess.run(command, env=env, cwd=cwd, shell=shell, capture_output=True, text=True)
    sys.stdout.write(result.stdout + result.stderr)
    return result.returncode


def options_besides_sharding(arguments, output, paths):
    """The conversion options of a shard's arguments: what remains without the sharding,
    the report, the job count, the output folder and the paths."""
    kept, skip_next = [], False
    for argument in arguments:
        if skip_next:
            skip_next = False
        elif argument in SHARD_OPTIONS or argument in ("--output", "-o"):
            skip_next = True
        elif argument not in paths:
            kept.append(argument)
    return kept


class Work:
    def __init__(self, root, corpus, tabulo):
        self.root = root
        self.corpus = corpus
        self.tabulo = tabulo
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.env["PATH"] = os.path.dirname(tabulo) + os.pathsep + self.env.get("PATH", "")
        self.failures = []
        self.reference = None

    def inputs(self, folder):
        os.makedirs(folder, exist_ok=True)
        for name in BOOKS:
            shutil.copy(os.path.join(self.corpus, name), folder)
        return folder

    def unsharded(self, options):
        """One run over the whole list with the recipe's conversion options: the files to match."""
        if self.reference is None:
            folder = os.path.join(self.root, "unsharded")
            status = run([self.tabulo] + options + ["--output", os.path.join(folder, "out"),
                                                    self.inputs(os.path.join(folder, "in"))], env=self.env)
            assert status == 0, f"the unsharded run exited with {status}"
            self.reference = (options, digests(os.path.join(folder, "out")))
            assert len(self.reference[1]) >= len(BOOKS), self.reference[1]
        assert options == self.reference[0], f"the recipes convert differently: {options} and {self.reference[0]}"
        return self.reference[1]

    def expect(self, recipe, condition, message):
        if not condition:
            self.failures.append(f"{recipe}: {message}")

    def compare(self, recipe, out, reports, count):
        if not os.path.isdir(out):
            self.failures.append(f"{recipe}: no shard wrote into {out}")
            return
        self.expect(recipe, digests(out) == self.reference[1],
                    f"the shards wrote {sorted(digests(out))}, one run {sorted(self.reference[1])} "
                    "(or bytes differ)")
        written = set()
        for index, path in enumerate(reports):
            if path is None:
                continue
            if not os.path.isfile(path):
                self.failures.append(f"{recipe}: shard {index} wrote no report {path}")
                continue
            with open(path, encoding="utf-8") as f:
                report = json.load(f)
            self.expect(recipe, report.get("shard") == {"index": index, "count": count},
                        f"report {path} is of shard {report.get('shard')}")
            self.expect(recipe, report.get("exitStatus") == 0, f"report {path}: {report.get('status')}")
            written |= {os.path.basename(s["file"]) for b in report["workbooks"] for s in b["worksheets"] if s["written"]}
        if any(reports):
            self.expect(recipe, written == set(self.reference[1]),
                        f"the reports name {sorted(written)}, not every picture")


def kubernetes(work, source):
    recipe = "Kubernetes Indexed Job"
    with open(os.path.join(source, "deploy/kubernetes/tabulo-job.yaml"), encoding="utf-8") as f:
        documents = [d for d in yaml.safe_load_all(f) if d]
    jobs = [d for d in documents if d.get("kind") == "Job"]
    assert len(jobs) == 1 and jobs[0].get("apiVersion") == "batch/v1", "one batch/v1 Job expected"
    job = jobs[0]["spec"]
    count = job["completions"]
    work.expect(recipe, job.get("completionMode") == "Indexed", "the Job is not Indexed")
    work.expect(recipe, job.get("parallelism") == count, f"parallelism {job.get('parallelism')} is not completions {count}")
    pod = job["template"]["spec"]
    work.expect(recipe, pod.get("restartPolicy") == "Never", "a pod failure policy needs restartPolicy Never")
    (container,) = pod["containers"]
    for rule in job.get("podFailurePolicy", {}).get("rules", []):
        names = rule.get("onExitCodes", {}).get("containerName")
        work.expect(recipe, names in (None, container["name"]), f"the failure policy names container {names}")

    # The pod runs as the image's user.
    with open(os.path.join(source, "Dockerfile"), encoding="utf-8") as f:
        final = dockerfile.stages(f.read())[-1]["steps"]
    entrypoint = dockerfile.exec_form([a for k, a in final if k == "ENTRYPOINT"][-1])
    uid = re.search(r"--uid (\d+)", " ".join(a for k, a in final if k == "RUN"))
    work.expect(recipe, uid and pod.get("securityContext", {}).get("runAsUser") == int(uid.group(1)),
                "the pod does not run as the image's user")
    command = container.get("command", entrypoint)
    work.expect(recipe, command == ["tabulo"], f"the pod runs {command}")
    arguments = container["args"]
    work.expect(recipe, arguments[arguments.index("--shards") + 1] == str(count) if "--shards" in arguments else False,
                f"--shards does not name the {count} completions")

    # Input and output on the one shared volume, put here.
    volumes = {v["name"]: v for v in pod["volumes"]}
    data = os.path.join(work.root, "kubernetes", "volume")
    mounts = {}
    for mount in container["volumeMounts"]:
        work.expect(recipe, "persistentVolumeClaim" in volumes[mount["name"]], f"{mount['name']} is no shared claim")
        mounts[mount["mountPath"]] = data

    def local(argument):
        for path, folder in mounts.items():
            if argument == path or argument.startswith(path + "/"):
                return folder + argument[len(path):]
        return argument

    output = local(arguments[arguments.index("--output") + 1])
    paths = [a for a in arguments if a.startswith("/") and a != arguments[arguments.index("--output") + 1]
             and not a.endswith(".json")]
    work.expect(recipe, paths and all(local(p) != p for p in paths), f"the workbooks {paths} are not on the volume")
    work.expect(recipe, output.startswith(data + "/"), "the pictures are not written to the volume")
    for path in paths:
        work.inputs(local(path))
    work.unsharded(options_besides_sharding(arguments, output, paths))

    reports = []
    for index in range(count):
        # The cluster expands $(NAME) from the container's environment, JOB_COMPLETION_INDEX
        # among it, and sets that variable for the program too.
        env = dict(work.env, JOB_COMPLETION_INDEX=str(index))
        expanded = [re.sub(r"\$\((\w+)\)", lambda m: env.get(m.group(1), m.group(0)), a) for a in arguments]
        status = run([work.tabulo] + [local(a) for a in expanded], env=env)
        work.expect(recipe, status == 0, f"pod {index} exited with {status}")
        reports.append(local(expanded[expanded.index("--report") + 1]) if "--report" in expanded else None)
    work.compare(recipe, output, reports, count)


def gnu_parallel(work, source):
    recipe = "GNU parallel"
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        lines = [line.strip() for line in f if "| parallel " in line]
    assert len(lines) == 1, f"one GNU parallel line expected in the README, found {lines}"
    line = lines[0]
    count = int(re.search(r"--shard \{\}/(\d+)", line).group(1))
    shards = re.match(r"seq 0 (\d+) \|", line)
    work.expect(recipe, shards and int(shards.group(1)) + 1 == count, f"seq does not count the {count} shards")
    # This machine stands for every SSH login; the shared folders are folders here.
    folder = os.path.join(work.root, "parallel")
    inputs, output = work.inputs(os.path.join(folder, "workbooks")), os.path.join(folder, "pictures")
    local_line = re.sub(r"-S \S+", "-S :", line)
    local_line = local_line.replace("/shared/workbooks", inputs).replace("/shared/pictures", output)
    work.expect(recipe, local_line.count(inputs) == 1 and local_line.count(output) == 1,
                "the line does not read /shared/workbooks and write /shared/pictures")
    tabulo_words = shlex.split(local_line.split(" -j1 ", 1)[1])
    work.unsharded(options_besides_sharding(tabulo_words[1:], output, [inputs]))
    env = dict(work.env, PARALLEL_HOME=os.path.join(folder, "parallel-home"))
    status = run(local_line, env=env, cwd=folder, shell=True)
    work.expect(recipe, status == 0, f"the line exited with {status}")
    work.compare(recipe, output, [None] * count, count)


def slurm(work, source):
    recipe = "Slurm array"
    script = os.path.join(source, "deploy/slurm/tabulo-array.sbatch")
    with open(script, encoding="utf-8") as f:
        text = f.read()
    directives = dict(re.findall(r"^#SBATCH --([\w-]+)=(\S+)", text, re.M))
    first, last = map(int, re.fullmatch(r"(\d+)-(\d+)(?:%\d+)?", directives["array"]).groups())
    work.expect(recipe, first == 0, f"the array starts at {first}, shards at 0")
    count = last - first + 1
    folder = os.path.join(work.root, "slurm")
    inputs, output = work.inputs(os.path.join(folder, "workbooks")), os.path.join(folder, "pictures")
    reports = []
    for index in range(count):
        # What Slurm sets for a task of the array; the folders the script is told to use.
        env = dict(work.env, SLURM_ARRAY_TASK_ID=str(index), SLURM_ARRAY_JOB_ID="4242",
                   SLURM_CPUS_PER_TASK=directives.get("cpus-per-task", "1"), TABULO_IN=inputs, TABULO_OUT=output)
        status = run(["sh", script], env=env, cwd=folder)
        work.expect(recipe, status == 0, f"task {index} exited with {status}")
        reports.append(os.path.join(folder, f"tabulo-4242_{index}.json"))
    exec_line = re.search(r"^exec (tabulo .*?)(?<!\\)$", text, re.M | re.S).group(1).replace("\\\n", " ")
    words = [w for w in shlex.split(exec_line) if "$" not in w]
    work.unsharded(options_besides_sharding(words[1:], output, [inputs]))
    work.compare(recipe, output, reports, count)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tabulo", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    if not shutil.which("parallel"):
        raise SystemExit("GNU parallel is not installed (tools/install-deps installs it)")
    work = Work(os.path.abspath(args.work), args.corpus, os.path.abspath(args.tabulo))
    for recipe in (kubernetes, gnu_parallel, slurm):
        recipe(work, os.path.abspath(args.source))
    for failure in work.failures:
        print("FAILED:", failure)
    assert not work.failures, f"{len(work.failures)} problems with the recipes"
    shutil.rmtree(args.work, ignore_errors=True)
    print("Every recipe's shards wrote exactly the files of one unsharded run.")


if __name__ == "__main__":
    main()
