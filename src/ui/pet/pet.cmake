wobblefen_ui_sources(
    MascotBitmap.cpp MascotBitmap.h
    RurezFramePacing.cpp RurezFramePacing.h
    RurezPose.h
    RurezState.h
    RurezView.cpp RurezView.h
    RurezViewOverlays.cpp
    RurezViewRenderer.cpp
)
