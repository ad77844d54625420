# SPDX-License-Identifier: MIT
# The Debian package python3-qel: the install component python (python/),
# for the Python the module was built for, with its own copyright and
# changelog.
if(NOT TARGET qel_python)
  return()
endif()
set(qel_python_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/python3-qel)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${qel_python_doc_dir}
        COMPONENT python)
if(QEL_GZIP)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${qel_python_doc_dir}
          COMPONENT python)
else()
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog DESTINATION ${qel_python_doc_dir}
          COMPONENT python)
endif()

string(REPLACE "." ";" qel_python_version_parts ${QEL_PYTHON_VERSION})
list(GET qel_python_version_parts 1 qel_python_minor)
math(EXPR qel_python_next_minor "${qel_python_minor} + 1")
list(GET qel_python_version_parts 0 qel_python_major)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${QEL_PYTHON_VERSION}~), python3 (<< ${qel_python_major}.${qel_python_next_minor}), python3-numpy")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"QEL block cipher for Python 3
The Python 3 package qel computes the QEL block cipher, a home-made 128-bit
block cipher, bit for bit: single blocks as bytes, batches of blocks from
and into numpy arrays (with the interpreter lock released, so that threads
scale), inverse keys, the engine table and wipes of key buffers.

This is a raw 128-bit block transform with no mode of operation and no
integrity: equal blocks give equal outputs. It is not meant to protect real
data.")
