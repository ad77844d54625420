// SPDX-License-Identifier: MIT
// The test shared library is the library's archive whole, linked with lazy
// binding as another project might link it; this file is its only source of
// its own.
