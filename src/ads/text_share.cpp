/*
 * Builds the send intent through the system bridge, wraps it in a chooser and starts that from the
 * current activity. The action and extra keys are read from the intent class's static fields
 * rather than spelled out here.
 */
#include "ads/text_share.h"

#include "platform/ads/system_bridge.h"

namespace kelm {

void TextShare::share(const std::string& subject, const std::string& body) {
    BridgeClass intentClass("android.content.Intent");
    BridgeObject intent("android.content.Intent");
    intent.call("setAction", intentClass.getStatic<std::string>("ACTION_SEND"));
    intent.call("setType", "text/plain");
    intent.call("putExtra", intentClass.getStatic<std::string>("EXTRA_SUBJECT"), subject);
    intent.call("putExtra", intentClass.getStatic<std::string>("EXTRA_TEXT"), body);
    BridgeObject activity = SystemBridge::currentActivity();
    BridgeValue chooser = intentClass.callStatic("createChooser", intent, "Share Via");
    activity.call("startActivity", chooser);
}

}  // namespace kelm
