# SPDX-License-Identifier: MIT
"""Installs the build into a temporary prefix and checks what a host
developer gets: exactly the shipped files, the SONAME links, a working
command-line host, C and C++ consumers built through pkg-config and through
find_package(vodbridge), and the headers' version macros and attributes."""
import argparse
import fnmatch
import hashlib
import os
import shutil
import subprocess
import sys

parser = argparse.ArgumentParser()
for name in ("build-dir", "work-dir", "consumer-dir", "c-compiler", "cxx-compiler", "cmake",
             "libdir", "bindir", "includedir", "mandir", "pythondir", "docdir", "test-library", "man", "version"):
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


def fails(*command):
    """The error output of `command`, which must fail; None if it succeeds."""
    result = subprocess.run(command, capture_output=True, text=True)
    return None if result.returncode == 0 else result.stdout + result.stderr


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
    f"{args.includedir}/vodbridge.hpp",
    f"{args.includedir}/vodbridge_version.h",
    f"{args.libdir}/libvodbridge.so",
    f"{args.libdir}/libvodbridge.so.{major}",
    f"{args.libdir}/libvodbridge.so.{args.version}",
    f"{args.libdir}/pkgconfig/vodbridge.pc",
    f"{args.pythondir}/vodbridge.py",
    f"{args.docdir}/LICENSE",
    f"{cmake_dir}/vodbridgeConfig.cmake",
    f"{cmake_dir}/vodbridgeConfigVersion.cmake",
    f"{cmake_dir}/vodbridgeTargets.cmake",
    f"{cmake_dir}/vodbridgeTargets-*.cmake",
]
with_man = args.man.upper() in ("ON", "TRUE", "1", "YES")
if with_man:
    expected += [f"{args.mandir}/man1/vodbridge.1.gz", f"{args.mandir}/man3/libvodbridge.3.gz",
                 *(f"{args.mandir}/man3/{function}.3.gz"
                   for function in ("core_encrypt", "core_decrypt", "get_url", "api_json", "free_ptr"))]
check(len(installed) == len(expected)
      and all(fnmatch.fnmatchcase(path, pattern) for path, pattern in zip(sorted(installed), sorted(expected))),
      f"installed files {installed}, expected {expected}")

real_name = f"libvodbridge.so.{args.version}"
check(os.readlink(os.path.join(libdir, f"libvodbridge.so.{major}")) == real_name, "SONAME link")
check(os.readlink(os.path.join(libdir, "libvodbridge.so")) == f"libvodbridge.so.{major}", "link-time link")
check(f"Library soname: [libvodbridge.so.{major}]" in run("readelf", "-d", os.path.join(libdir, real_name)),
      "SONAME of the installed library")
needed = [line.split("[")[1].rstrip("]") for line in run("readelf", "-d", os.path.join(libdir, real_name)).splitlines()
          if "(NEEDED)" in line]
check(any(name.startswith("libsimdjson.so.") for name in needed),
      f"the library needs simdjson's at run time (its UTF-8 check): {needed}")
unresolved = [line.strip() for line in run("ldd", os.path.join(libdir, real_name)).splitlines() if "not found" in line]
check(not unresolved, f"every library the installed library needs is found: {unresolved}")

tool = os.path.join(prefix, args.bindir, "vodbridge")
version_lines = run(tool, "--version").splitlines()
check(len(version_lines) == 3 and version_lines[0] == f"vodbridge {args.version}"
      and version_lines[1] == f"library: {os.path.join(libdir, f'libvodbridge.so.{major}')}",
      f"installed vodbridge --version: {version_lines}")
check(resolves_to_prefix(tool), "installed vodbridge uses the installed library")
cipher = run(tool, "encrypt", "installed").strip()
check(run(tool, "decrypt", cipher) == "installed\n", "installed vodbridge round trip")

# The man pages: `man` finds them in the prefix by name.
man_env = dict(os.environ, MANPATH=os.path.join(prefix, args.mandir))
for name, section in (("vodbridge", "1"), ("libvodbridge", "3"), ("api_json", "3")) if with_man else ():
    found = run("man", "-w", section, name, env=man_env).strip()
    check(os.path.realpath(found).startswith(os.path.realpath(prefix)), f"man {section} {name} found at {found}")
    text = run("man", "-P", "cat", section, name, env=dict(man_env, MANWIDTH="80"))
    check("NAME" in text and "SEE ALSO" in text, f"man {section} {name} renders")

# The pkg-config way.
pc_env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"), PKG_CONFIG_LIBDIR="")
check(run("pkg-config", "--modversion", "vodbridge", env=pc_env).strip() == args.version, "pkg-config version")
flags = run("pkg-config", "--cflags", "--libs", "vodbridge", env=pc_env).split()
pc_consumer = os.path.join(args.work_dir, "consumer-pkg-config")
run(args.c_compiler, "-std=c11", "-Wall", "-Werror", os.path.join(args.consumer_dir, "consumer.c"),
    "-o", pc_consumer, *flags)
run_env = dict(os.environ, LD_LIBRARY_PATH=libdir)
check(resolves_to_prefix(pc_consumer, env=run_env), "pkg-config consumer uses the installed library")
check(run(pc_consumer, env=run_env) == "consumer: ok\n", "pkg-config consumer runs with LD_LIBRARY_PATH")

# The C++ host, strict, with the run path taken from pkg-config: it runs with
# nothing set.
pc_libdir = run("pkg-config", "--variable=libdir", "vodbridge", env=pc_env).strip()
check(os.path.realpath(pc_libdir) == os.path.realpath(libdir), f"pkg-config libdir {pc_libdir}")
cxx_consumer = os.path.join(args.work_dir, "consumer-cxx")
run(args.cxx_compiler, "-std=c++17", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
    os.path.join(args.consumer_dir, "consumer.cpp"), "-o", cxx_consumer, *flags, f"-Wl,-rpath,{pc_libdir}")
check(resolves_to_prefix(cxx_consumer), "C++ consumer finds the installed library by its run path")
check(run(cxx_consumer) == "consumer++: ok\n", "C++ consumer on vodbridge.hpp runs")

# The build-time version check, both ways.
major_n, minor_n, patch_n = (int(part) for part in args.version.split("."))
number = major_n * 10000 + minor_n * 100 + patch_n
version_check = os.path.join(args.work_dir, "version-check")
checker = os.path.join(args.consumer_dir, "version_check.c")
run(args.c_compiler, "-std=c11", "-Wall", "-Werror", f"-DNEEDED={number}", checker, "-o", version_check, *flags)
check(run(version_check) == f"{major_n}.{minor_n}.{patch_n} {args.version} {number}\n",
      "version macros match the project version")
too_old = fails(args.c_compiler, "-std=c11", f"-DNEEDED={number + 1}", checker, "-o", version_check + "-new", *flags)
check(too_old is not None and "older than needed" in too_old, f"a newer requirement fails the build: {too_old}")

# An ignored reply is a warning (an error with -Werror) unless the host
# turns the attribute off; VODBRIDGE_API takes the host's definition.
ignored = os.path.join(args.consumer_dir, "ignored_reply.c")
dropped = fails(args.c_compiler, "-std=c11", "-Wall", "-Werror", "-c", ignored, "-o", os.devnull, *flags)
check(dropped is not None and "unused-result" in dropped, f"ignoring a reply is diagnosed: {dropped}")
run(args.c_compiler, "-std=c11", "-Wall", "-Werror", "-DVODBRIDGE_NODISCARD=", "-c", ignored, "-o", os.devnull, *flags)
weak_object = os.path.join(args.work_dir, "consumer-weak.o")
run(args.c_compiler, "-std=c11", "-Wall", "-Werror", "-DVODBRIDGE_API=__attribute__((weak))", "-c",
    os.path.join(args.consumer_dir, "consumer.c"), "-o", weak_object, *flags)
weak = {line.split()[-1] for line in run("nm", weak_object).splitlines() if line.split()[-2:-1] == ["w"]}
check(weak == {"core_encrypt", "core_decrypt", "get_url", "api_json", "free_ptr"},
      f"VODBRIDGE_API defined by the host applies to every declaration: weak {sorted(weak)}")

# The find_package way (CMake puts the imported library's directory in the
# build tree's RUNPATH, so no LD_LIBRARY_PATH).
cmake_build = os.path.join(args.work_dir, "consumer-cmake")
run(args.cmake, "-S", args.consumer_dir, "-B", cmake_build, f"-DCMAKE_PREFIX_PATH={prefix}",
    f"-DCMAKE_C_COMPILER={args.c_compiler}", f"-DCMAKE_CXX_COMPILER={args.cxx_compiler}",
    "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF")
run(args.cmake, "--build", cmake_build)
cmake_consumer = os.path.join(cmake_build, "consumer")
check(resolves_to_prefix(cmake_consumer), "find_package consumer uses the installed library")
check(run(cmake_consumer) == "consumer: ok\n", "find_package consumer runs")
check(run(os.path.join(cmake_build, "consumer_cpp")) == "consumer++: ok\n", "find_package C++ consumer runs")

# The Python module: found by the prefix's interpreter path, it loads the
# prefix's library with nothing set, and one that the loader finds by the
# SONAME first.
python_env = {name: value for name, value in os.environ.items() if name != "LD_LIBRARY_PATH"}
python_env["PYTHONPATH"] = os.path.join(prefix, args.pythondir)
probe = "import vodbridge; vb = vodbridge.load(); print(vb.library); print(vb.key_id())"
loaded, key_id = run(sys.executable, "-B", "-c", probe, env=python_env).split()
check(loaded == os.path.join(libdir, f"libvodbridge.so.{major}"), f"module loads the prefix's library: {loaded}")
probe_cipher = run(tool, "encrypt", "vodbridge key id probe").strip()
check(key_id == hashlib.sha256(probe_cipher.encode()).hexdigest()[:16], f"module key id {key_id}")
other = os.path.join(args.work_dir, "other-library")
os.makedirs(other)
os.symlink(args.test_library, os.path.join(other, f"libvodbridge.so.{major}"))
loaded, other_key_id = run(sys.executable, "-B", "-c", probe, env=dict(python_env, LD_LIBRARY_PATH=other)).split()
check(loaded == f"libvodbridge.so.{major}" and other_key_id != key_id,
      f"module takes the library found by SONAME first: {loaded} {other_key_id}")

print(f"install: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
