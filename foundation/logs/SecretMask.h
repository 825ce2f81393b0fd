#pragma once
// Hides secrets in texts that leave the user's hands or stay in a log: the user part of
// URLs (user:password@), tokens in URL paths and queries (webhooks, signed links), JSON
// web tokens and "password=…"-like settings. The trace log applies it to every line it
// keeps, so a report, a screenshot or a title built from those texts carries none.

#include <QString>

inline constexpr const char* kSFMaskedText = "*******";

// All of the rules above; every URL's user part becomes "*******" (ftp://alice:pw@host/ ->
// ftp://*******@host/). Cheap for a text that holds nothing of the kind.
QString SFMaskSecrets(const QString& AText);
