"""Installs the build into a temporary prefix and checks what a host
developer gets: exactly the shipped files, the SONAME links, a working
command-line host, and a consumer built through pkg-config and through
find_package(vodbridge)."""
import argparse
import fnmatch
import os
import shutil
import subprocess
import sys

parser = argparse.ArgumentParser()
for name in ("build-dir", "work-dir", "consumer-dir", "c-compiler", "cmake",
             "libdir", "bindir", "includedir", "version"):
    parser.add_argument("--" + name, required=True)
args = parser.parse_args()

prefix = os.path.join(args.work_dir, "prefix")
libdir = os.path.join(prefix, args.libdir)
major = args.version.split(".")[0]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL", what)


def run(*command, env=None, cwd=None):
    result = subprocess.run(command, capture_output=True, text=True, env=env, cwd=cwd)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} exited {result.returncode}\n{result.stdout}{result.stderr}")
    return result.stdout


def resolves_to_prefix(binary, env=None):
    """ldd of `binary` finds libvodbridge in the installed prefix."""
    for line in run("ldd", binary, env=env).splitlines():
        name, _, rest = line.strip().partition(" => ")
        if name == f"libvodbridge.so.{major}":
            found = rest.split(" (")[0]
            return os.path.realpath(found) == os.path.realpath(os.path.join(libdir, name))
    return False


shutil.rmtree(args.work_dir, ignore_errors=True)
run(args.cmake, "--install", args.build_dir, "--prefix", prefix)

installed = sorted(os.path.relpath(os.path.join(root, name), prefix)
                   for root, _, names in os.walk(prefix) for name in names)
cmake_dir = f"{args.libdir}/cmake/vodbridge"
expected = [
    f"{args.bindir}/vodbridge",
    f"{args.includedir}/vodbridge.h",
    f"{args.libdir}/libvodbridge.so",
    f"{args.libdir}/libvodbridge.so.{major}",
    f"{args.libdir}/libvodbridge.so.{args.version}",
    f"{args.libdir}/pkgconfig/vodbridge.pc",
    f"{cmake_dir}/vodbridgeConfig.cmake",
    f"{cmake_dir}/vodbridgeConfigVersion.cmake",
    f"{cmake_dir}/vodbridgeTargets.cmake",
    f"{cmake_dir}/vodbridgeTargets-*.cmake",
]
check(len(installed) == len(expected)
      and all(fnmatch.fnmatchcase(path, pattern) for path, pattern in zip(sorted(installed), sorted(expected))),
      f"installed files {installed}, expected {expected}")

real_name = f"libvodbridge.so.{args.version}"
check(os.readlink(os.path.join(libdir, f"libvodbridge.so.{major}")) == real_name, "SONAME link")
check(os.readlink(os.path.join(libdir, "libvodbridge.so")) == f"libvodbridge.so.{major}", "link-time link")
check(f"Library soname: [libvodbridge.so.{major}]" in run("readelf", "-d", os.path.join(libdir, real_name)),
      "SONAME of the installed library")

tool = os.path.join(prefix, args.bindir, "vodbridge")
check(run(tool, "--version") == f"vodbridge {args.version}\n", "installed vodbridge --version")
check(resolves_to_prefix(tool), "installed vodbridge uses the installed library")
cipher = run(tool, "encrypt", "installed").strip()
check(run(tool, "decrypt", cipher) == "installed\n", "installed vodbridge round trip")

# The pkg-config way.
pc_env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"), PKG_CONFIG_LIBDIR="")
check(run("pkg-config", "--modversion", "vodbridge", env=pc_env).strip() == args.version, "pkg-config version")
flags = run("pkg-config", "--cflags", "--libs", "vodbridge", env=pc_env).split()
pc_consumer = os.path.join(args.work_dir, "consumer-pkg-config")
run(args.c_compiler, "-std=c11", "-Wall", "-Werror", os.path.join(args.consumer_dir, "consumer.c"),
    "-o", pc_consumer, *flags)
run_env = dict(os.environ, LD_LIBRARY_PATH=libdir)
check(resolves_to_prefix(pc_consumer, env=run_env), "pkg-config consumer uses the installed library")
check(run(pc_consumer, env=run_env) == "consumer: ok\n", "pkg-config consumer runs")

# The find_package way (CMake puts the imported library's directory in the
# build tree's RUNPATH, so no LD_LIBRARY_PATH).
cmake_build = os.path.join(args.work_dir, "consumer-cmake")
run(args.cmake, "-S", args.consumer_dir, "-B", cmake_build, f"-DCMAKE_PREFIX_PATH={prefix}",
    f"-DCMAKE_C_COMPILER={args.c_compiler}", "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF")
run(args.cmake, "--build", cmake_build)
cmake_consumer = os.path.join(cmake_build, "consumer")
check(resolves_to_prefix(cmake_consumer), "find_package consumer uses the installed library")
check(run(cmake_consumer) == "consumer: ok\n", "find_package consumer runs")

print(f"install: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
