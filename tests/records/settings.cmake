wobblefen_add_test(settings_tests SOURCES
    DeploymentConfigTest.cpp
    EndpointPolicyTest.cpp
    InitialValuesTest.cpp
)
