#pragma once
// Texts shown to users are looked up by key ("UnitName_TextName") with the English
// text given at the call site. Until a language is loaded the default is returned;
// the language layer installs its lookup here so low-level units need not depend on it.

#include <QString>

#include <functional>

using TTextLookup = std::function<QString(const QString& key, const QString& englishDefault)>;

QString TranslateText(const QString& key, const QString& englishDefault);
// Installs (or, with an empty function, removes) the process-wide lookup.
void SetTextLookup(TTextLookup lookup);
