wobblefen_add_test(settings_tests SOURCES
    DeploymentConfigTest.cpp
    EndpointPolicyTest.cpp
    InitialValuesTest.cpp
    SettingsPrinters.h
    RuleProposalTest.cpp
    SettingsRecordTest.cpp
    SettingsStoreTest.cpp
    SettingsWriteLogicTest.cpp
)
