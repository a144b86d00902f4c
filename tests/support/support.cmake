# Test support: add files relative to this folder.
function(wobblefen_support_sources)
    set(files ${ARGN})
    list(TRANSFORM files PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
    target_sources(wobblefen_test_support PRIVATE ${files})
endfunction()

wobblefen_support_sources(
    FakeClock.h
    LogCapture.cpp LogCapture.h
    RunTask.h
    TempDataDir.cpp TempDataDir.h
)

# Further support pieces (servers, fakes) each bring their own fragment.
file(GLOB wobblefen_support_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cmake)
list(REMOVE_ITEM wobblefen_support_fragments ${CMAKE_CURRENT_LIST_FILE})
list(SORT wobblefen_support_fragments)
foreach(fragment IN LISTS wobblefen_support_fragments)
    include(${fragment})
endforeach()
