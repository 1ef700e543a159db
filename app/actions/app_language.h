#pragma once

#include <string>
#include <vector>

#include "config/tessel_localization.h"
#include "platform/language_preferences.h"

namespace tessel::app {

// The app's language for preferred language identifiers, most preferred first: the first one
// that decides wins, English when none does (also for an empty list).
config::TesselLanguage chooseAppLanguage(const std::vector<std::string>& preferredLanguages);

// The app's localisation for the system's preferred languages, chosen once per process.
config::TesselLocalization appLocalization(const platform::LanguagePreferences& preferences);

}  // namespace tessel::app
