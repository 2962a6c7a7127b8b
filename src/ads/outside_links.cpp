/*
 * Looks up the deployment setting behind a link value and hands the resulting string to the
 * system's URL opener. The settings are asked for on each call, so no address is stored here.
 */
#include "ads/outside_links.h"

#include "platform/ads/deployment_settings.h"
#include "platform/app/application.h"

namespace kelm {

std::string OutsideLinks::address(OutsideLink link) {
    const DeploymentSettings& s = DeploymentSettings::current();
    switch (link) {
        case OutsideLink::StorePage:
            return s.storePage;
        case OutsideLink::DeveloperListing:
            return s.developerListing;
        case OutsideLink::PrivacyPolicy:
            return s.privacyPolicy;
        case OutsideLink::RateUs:
            return s.rateUs;
        case OutsideLink::Cross1:
            // Cross1 to Cross4 read entries 0 to 3 in order.
            return s.crossPromotion[0];
        case OutsideLink::Cross2:
            return s.crossPromotion[1];
        case OutsideLink::Cross3:
            return s.crossPromotion[2];
        case OutsideLink::Cross4:
            return s.crossPromotion[3];
    }
    // Reached only by a value outside the enumeration, which gives an empty string.
    return {};
}

void OutsideLinks::open(OutsideLink link) {
    Application::openURL(address(link));
}

}  // namespace kelm
