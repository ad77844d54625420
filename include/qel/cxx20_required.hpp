// SPDX-License-Identifier: MIT
// Included first by every C++ header of qel. Under an older C++ standard, or
// from C, the translation unit gets this one error line and the headers
// declare nothing else, so that no cascade of errors buries it.
#pragma once

#if __cplusplus < 202002L
#error "qel's C++ API needs C++20 (-std=c++20); for C and older C++ use the C header <qel/qel.h>"
#endif
