#include "recovery_offer.h"

namespace core {

RecoveryOffer recoveryOffer(const std::vector<JournalInfo>& journals)
{
    RecoveryOffer offer;
    for (const JournalInfo& info : journals) {
        if (info.state == JournalState::Broken)
            offer.broken.push_back(info);
        else if (!offer.offered)
            offer.offered = info;
    }
    offer.cannotRecover = offer.offered && offer.offered->state == JournalState::NotRestorable;
    return offer;
}

}  // namespace core
