// Ids of the installer's own texts, beside the package's 202 to 217.
#pragma once

#include <cstddef>
#include <string>

constexpr int kTextNoModels = 230;       // model page: why Next stays disabled
constexpr int kTextModelRefused = 231;   // message box: "(Model)" and "(Reason)"
constexpr int kTextFailed = 232;         // finish page: "(Reason)"
constexpr int kTextQueueNotFound = 233;  // finish page: the queue wait reached its limit
constexpr int kTextInstalling = 234;     // caption of the install dialogs when no model title is known

constexpr size_t kMaxShownText = 1007;

// Every `token` of `text` replaced, left to right, by `value`; inserted text is not searched again.
std::string ReplaceToken(const std::string& text, const std::string& token, const std::string& value);
