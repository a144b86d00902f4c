# The maker's backend for tests: the real server in process over a fresh database, a fake OpenID
# provider, and a browser that keeps cookies. Its own library, so only tests that use the server
# link it.
find_package(OpenSSL 3 REQUIRED)
add_library(wobblefen_backend_test_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/BackendServer.cpp ${CMAKE_CURRENT_LIST_DIR}/BackendServer.h
    ${CMAKE_CURRENT_LIST_DIR}/FakeOpenIDProvider.cpp ${CMAKE_CURRENT_LIST_DIR}/FakeOpenIDProvider.h
    ${CMAKE_CURRENT_LIST_DIR}/TestBrowser.cpp ${CMAKE_CURRENT_LIST_DIR}/TestBrowser.h
    ${CMAKE_CURRENT_LIST_DIR}/TestDatabase.cpp ${CMAKE_CURRENT_LIST_DIR}/TestDatabase.h
)
target_link_libraries(wobblefen_backend_test_support
    PUBLIC wobblefen_server wobblefen_test_support
    PRIVATE OpenSSL::Crypto)
