# The kit every screen builds on: theme tokens and accents, fonts, the paper kit and the shared
# small views.
wobblefen_ui_sources(
    AccentChoice.cpp AccentChoice.h
    AnnotationText.cpp AnnotationText.h
    Appearance.h
    BubbleShape.cpp BubbleShape.h
    ClampedText.cpp ClampedText.h
    DesktopTheme.cpp DesktopTheme.h
    DormFonts.cpp DormFonts.h
    DraftCard.cpp DraftCard.h
    DynamicColor.cpp DynamicColor.h
    FontRegistry.cpp FontRegistry.h
    KitLabel.cpp KitLabel.h
    PaperCard.cpp PaperCard.h
    PaperShadowEffect.cpp PaperShadowEffect.h
    PerforatedBorder.cpp PerforatedBorder.h
    RevizUvera.cpp RevizUvera.h
    RurezBanner.cpp RurezBanner.h
    RurezCloseButton.cpp RurezCloseButton.h
    RurezPageTitle.cpp RurezPageTitle.h
    StampLabel.cpp StampLabel.h
    StampedButton.cpp StampedButton.h
    StampedButtonStyle.cpp StampedButtonStyle.h
    StatusPill.cpp StatusPill.h
    StickyNoteView.cpp StickyNoteView.h
    SymbolIcons.cpp SymbolIcons.h
    ThemeEnvironment.cpp ThemeEnvironment.h
    ThemePreference.cpp ThemePreference.h
)

# The symbols' own drawings, for desktops whose icon theme lacks them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons DESTINATION share/wobblefen)
