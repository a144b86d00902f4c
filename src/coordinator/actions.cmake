# Applying the model's actions: the write gate, performing writes, the proposal buttons and forget
# requests.
wobblefen_core_sources(
    ForgetRequests.cpp ForgetRequests.h
    VovCoordinatorActions.cpp
    VovCoordinatorApply.cpp
    VovCoordinatorForget.cpp
    VovCoordinatorWrites.cpp
)
