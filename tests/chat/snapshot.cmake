wobblefen_add_test(snapshot_tests SOURCES
    SituationSnapshotTest.cpp
)
