# The DLL from a second compiler: Debian's clang 14 in MSVC mode, linked by
# lld-link. It builds the image only; the mingw-built test programs load it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(lumzprls_triple i686-pc-windows-msvc)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_ASM_COMPILER clang-14)
set(CMAKE_C_COMPILER_TARGET ${lumzprls_triple})
set(CMAKE_CXX_COMPILER_TARGET ${lumzprls_triple})
set(CMAKE_ASM_COMPILER_TARGET ${lumzprls_triple})
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_LINKER lld-link-14)
# There is no MSVC runtime here to link a test program against, and the
# image wants none.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_MSVC_RUNTIME_LIBRARY "")
set(CMAKE_USER_MAKE_RULES_OVERRIDE_CXX ${CMAKE_CURRENT_LIST_DIR}/clang-msvc-link.cmake)
