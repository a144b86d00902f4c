# The account: sign-in service, its records, and the hand-off URL of the app's scheme.
wobblefen_core_sources(
    ActivationURL.cpp ActivationURL.h
    AuthError.cpp AuthError.h
    AuthMeResponse.cpp AuthMeResponse.h
    AuthProvider.h
    AuthService.cpp AuthService.h
    AuthSignInResponse.cpp AuthSignInResponse.h
    AuthState.cpp AuthState.h
    Pkce.cpp Pkce.h
)
