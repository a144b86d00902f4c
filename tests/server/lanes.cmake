# The backend's managed model lanes, meeting notes and Classroom paths, in process against a fake
# model service; like the other server tests, over SQLite (unit) and PostgreSQL (postgres).
find_package(PkgConfig REQUIRED)
# To read back the MP3 the notes route sends up.
pkg_check_modules(LANES_TEST_AUDIO REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
wobblefen_add_test(server_lanes_tests SOURCES
    ModelLanesTest.cpp
    NotesRoutesTest.cpp
    LIBS wobblefen_backend_test_support PkgConfig::LANES_TEST_AUDIO)

set(wobblefen_postgres_state ${CMAKE_BINARY_DIR}/tests/postgres-cluster.state)
set(wobblefen_postgres_wrapper ${CMAKE_CURRENT_LIST_DIR}/../wrappers/postgres.sh)
if(NOT TEST postgres_cluster_start)
    add_test(NAME postgres_cluster_start COMMAND ${wobblefen_postgres_wrapper} start ${wobblefen_postgres_state})
    add_test(NAME postgres_cluster_stop COMMAND ${wobblefen_postgres_wrapper} stop ${wobblefen_postgres_state})
    set_tests_properties(postgres_cluster_start PROPERTIES FIXTURES_SETUP postgres_cluster LABELS postgres)
    set_tests_properties(postgres_cluster_stop PROPERTIES FIXTURES_CLEANUP postgres_cluster LABELS postgres)
endif()
gtest_discover_tests(server_lanes_tests
    TEST_PREFIX "postgres."
    TEST_LIST server_lanes_tests_postgres
    PROPERTIES LABELS postgres TIMEOUT 120 FIXTURES_REQUIRED postgres_cluster
        ENVIRONMENT WOBBLEFEN_TEST_PG_STATE=${wobblefen_postgres_state}
    DISCOVERY_TIMEOUT 60)
