#pragma once

// Initial values of the situation area's services.

namespace wobblefen {

struct InterventionServiceConstants {
    // Interventions kept in the service's file.
    static constexpr int kMaxRecords = 100;
};

} // namespace wobblefen
