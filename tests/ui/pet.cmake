wobblefen_add_test(ui_pet_tests LIBS wobblefen_ui SOURCES
    pet/MascotBitmapTest.cpp
    pet/RurezRenderTest.cpp
    pet/RurezTimingTest.cpp
)

# Under a real X server: the frame timer keeps going while the window manager drags the window,
# and a minimised window counts as out of sight.
wobblefen_add_test(ui_pet_x11_tests LABEL x11 LIBS wobblefen_ui SOURCES
    pet/RurezViewX11Test.cpp
)
