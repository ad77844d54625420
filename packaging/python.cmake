# SPDX-License-Identifier: MIT
# The Debian package python3-qel: the install component python (python/),
# for the Python the module was built for and no other, as Debian's own
# python3-* packages depend on it.
if(NOT TARGET qel_python)
  return()
endif()
list(APPEND qel_package_components python)
set(qel_python_package python3-qel)
string(REPLACE "." ";" qel_python_version_parts ${QEL_PYTHON_VERSION})
list(GET qel_python_version_parts 0 qel_python_major)
list(GET qel_python_version_parts 1 qel_python_minor)
math(EXPR qel_python_next_minor "${qel_python_minor} + 1")
qel_debian_package(python SECTION python
  SUMMARY "QEL block cipher for Python 3"
  TEXT "The Python 3 package qel computes the QEL block cipher bit for bit:
single blocks as bytes, batches of blocks from and into numpy arrays (with
the interpreter lock released, so that threads scale), inverse keys, the
engine table and wipes of key buffers."
  DEPENDS "python3 (>= ${QEL_PYTHON_VERSION}~)"
          "python3 (<< ${qel_python_major}.${qel_python_next_minor})" python3-numpy)
