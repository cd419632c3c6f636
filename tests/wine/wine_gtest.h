// GoogleTest for Winelib programs. wineg++ defines _WIN32 and friends, which would turn on
// GoogleTest's Windows port; the library is built as a Unix build, so it is included as one.
#pragma once

#pragma push_macro("WIN32")
#pragma push_macro("_WIN32")
#pragma push_macro("__WIN32")
#pragma push_macro("__WIN32__")
#pragma push_macro("WIN64")
#pragma push_macro("_WIN64")
#pragma push_macro("__WIN64")
#pragma push_macro("__WIN64__")
#undef WIN32
#undef _WIN32
#undef __WIN32
#undef __WIN32__
#undef WIN64
#undef _WIN64
#undef __WIN64
#undef __WIN64__
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#pragma pop_macro("WIN32")
#pragma pop_macro("_WIN32")
#pragma pop_macro("__WIN32")
#pragma pop_macro("__WIN32__")
#pragma pop_macro("WIN64")
#pragma pop_macro("_WIN64")
#pragma pop_macro("__WIN64")
#pragma pop_macro("__WIN64__")
