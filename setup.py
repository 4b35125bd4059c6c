"""Builds the Python module with the project's CMake build, for the interpreter that runs this
script, and packages it (see pyproject.toml). The CMake build directory is build-python, beside build
and as deep: with ccache, the library's objects compiled in build (the same flags, the same relative
paths) are taken from the cache."""
import os
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = os.path.dirname(os.path.abspath(__file__))


def version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as lists:
        return re.search(r"project\(hushband VERSION ([0-9.]+)", lists.read()).group(1)


class BuildWithCMake(build_ext):
    def build_extension(self, ext):
        build = os.path.join(SOURCE, "build-python")
        subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                        "-DHUSHBAND_BENCH=OFF", "-DHUSHBAND_PYTHON=ON", "-DPython_EXECUTABLE=" + sys.executable],
                       check=True)
        subprocess.run(["cmake", "--build", build, "--target", "hushband_python", "--parallel",
                        str(os.cpu_count() or 1)], check=True)
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(build, "python", "hushband" + sysconfig.get_config_var("EXT_SUFFIX")), target)


setup(version=version(), ext_modules=[Extension("hushband", sources=[])], cmdclass={"build_ext": BuildWithCMake})
