#pragma once

#include "ui/setup/SetupStepPage.h"

namespace wobblefen {

class MascotPreviewView;

// The first step: the mascot with its greeting, what the companion is and what setup covers.
// It has no controls and saves nothing.
class SetupWelcomeStep final : public SetupStepPage {
    Q_OBJECT
public:
    explicit SetupWelcomeStep(SetupCoordinator& coordinator, QWidget* parent = nullptr);

    void sync() override;
    MascotPreviewView* preview() const { return m_preview; }

private:
    MascotPreviewView* m_preview = nullptr;
};

} // namespace wobblefen
