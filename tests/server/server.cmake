# The maker's backend, in process. Every test runs twice: over SQLite (unit) and, under the
# postgres label, over a real PostgreSQL cluster that one fixture starts for the whole CTest run.
wobblefen_add_test(server_tests SOURCES
    ServerFoundationTest.cpp
    SignInFlowTest.cpp
    LIBS wobblefen_backend_test_support OpenSSL::Crypto)

set(wobblefen_postgres_state ${CMAKE_BINARY_DIR}/tests/postgres-cluster.state)
set(wobblefen_postgres_wrapper ${CMAKE_CURRENT_LIST_DIR}/../wrappers/postgres.sh)
if(NOT TEST postgres_cluster_start)
    add_test(NAME postgres_cluster_start COMMAND ${wobblefen_postgres_wrapper} start ${wobblefen_postgres_state})
    add_test(NAME postgres_cluster_stop COMMAND ${wobblefen_postgres_wrapper} stop ${wobblefen_postgres_state})
    set_tests_properties(postgres_cluster_start PROPERTIES FIXTURES_SETUP postgres_cluster LABELS postgres)
    set_tests_properties(postgres_cluster_stop PROPERTIES FIXTURES_CLEANUP postgres_cluster LABELS postgres)
endif()
gtest_discover_tests(server_tests
    TEST_PREFIX "postgres."
    TEST_LIST server_tests_postgres
    PROPERTIES LABELS postgres TIMEOUT 120 FIXTURES_REQUIRED postgres_cluster
        ENVIRONMENT WOBBLEFEN_TEST_PG_STATE=${wobblefen_postgres_state}
    DISCOVERY_TIMEOUT 60)
