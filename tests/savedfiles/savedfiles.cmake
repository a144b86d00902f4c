wobblefen_add_test(saved_files_tests SOURCES
    SavedFilesTest.cpp
)
target_compile_definitions(saved_files_tests PRIVATE WOBBLEFEN_SAVED_FILES_DIR="${CMAKE_CURRENT_LIST_DIR}/data")
