# One INTERFACE target that carries the compile settings every target of the tree shares.
add_library(wobblefen_settings INTERFACE)
target_compile_features(wobblefen_settings INTERFACE cxx_std_20)
target_compile_definitions(wobblefen_settings INTERFACE
    QT_NO_KEYWORDS
    QT_USE_QSTRINGBUILDER
    QT_NO_URL_CAST_FROM_STRING)
target_compile_options(wobblefen_settings INTERFACE -Wall -Wextra -Wno-unused-parameter)

option(WOBBLEFEN_ASAN "Build with AddressSanitizer and UBSan" OFF)
if(WOBBLEFEN_ASAN)
    target_compile_options(wobblefen_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(wobblefen_settings INTERFACE -fsanitize=address,undefined)
endif()

# The fuzz build (scripts/fuzz, clang only) gives every area coverage feedback and the sanitizers.
# UBSan's function check is left out: clang 14 cannot emit its prologue data for the split parts of
# a coroutine ("cannot represent a difference across sections").
if(WOBBLEFEN_FUZZ)
    target_compile_options(wobblefen_settings INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(wobblefen_settings INTERFACE -fsanitize=address,undefined)
endif()
