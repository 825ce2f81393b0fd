#pragma once
// Small text, path and encoding helpers used everywhere: text positions, path
// separators of either kind, hex ("viewable") encodings, the escape of
// source=target command items, GUID texts, GMT time texts, Booleans as text,
// command-line switches and the Check family. No state, no locks; every
// function may be called from any thread (the injectable parameter list aside,
// which is guarded).
//
// Texts are QString (UTF-16); an 8-bit text is a QByteArray holding UTF-8.
// Character positions are 1-based and 0 means "not found". Hex digits are upper case.

#include "foundation/rtl/DateTime.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <bitset>
#include <initializer_list>
#include <string_view>

// --- Checks -------------------------------------------------------------------

// Raise ECheckError ("Check failed", the message, or the formatted message) when
// the condition is false. The format is applied only on failure.
void Check(bool condition);
void Check(bool condition, const QString& message);
void Check(bool condition, const QString& format, std::initializer_list<TVarRec> args);
// Check(hr >= 0): a negative result code gives "Check failed".
void OleCustomCheck(qint32 hr);

// --- Choices ------------------------------------------------------------------

QString iifs(bool condition, const QString& ifTrue, const QString& ifFalse);
int iifi(bool condition, int ifTrue, int ifFalse);
unsigned iifc(bool condition, unsigned ifTrue, unsigned ifFalse);
// The default when the variant is null (invalid or holding a null value), else the variant.
QVariant VarNullDef(const QVariant& value, const QVariant& defaultValue);

// --- Paths: '\' and '/' both count as separators ------------------------------
// Use these only for virtual, remote and relative names; on Linux '\' is an
// ordinary character of local file names.

QString EnsureCharAtEnd(const QString& text, QChar c);
QString VariousIncludeTrailingPathDelimiter(const QString& path);
QString VariousExcludeTrailingPathDelimiter(const QString& path);
QString VariousExcludeStartingPathDelimiter(const QString& path);
QString VariousExtractFileName(const QString& path);
QString VariousExtractFileDir(const QString& path);
QString VariousEnforceSeparator(const QString& path, QChar separator);
// A text usable as one file name: '_' doubled, then each of % * . / : ? \ as '_'
// and two hex digits (a_b.c -> a__b_2Ec). Cache keys depend on this exact form.
QString PathSafe(const QString& text);

// --- Searching and trimming ---------------------------------------------------
// A start below 1 counts as 1.

int WideStrPos(const QString& substring, const QString& text, int start);
int CharPos(char c, const QByteArray& text, int start);
int WideCharPos(QChar c, const QString& text, int start);
int WideCharPosBack(QChar c, const QString& text, int from);
int WideCharPosBack(QChar c, const QString& text);
int StrPosBack(const QString& substring, const QString& text, int start);
// The byte position of the last occurrence of the byte in the 8-bit (UTF-8)
// form of the text; every byte is searched.
int AnsiCharPosBack(char c, const QString& text);
int MemCharPosBack(quint8 b, const void* buffer, qint64 count);

using TCharSet = std::bitset<256>;
TCharSet CharSetOf(std::string_view chars);
// Characters above 255 never match.
bool ContainsAnyChar(const QString& text, const TCharSet& set);
QString SubStrByDelimiter(const QString& text, int start, const QString& delimiter);
QString SmartTrim(const QString& text);
QString UnquoteGUID(const QString& text);

// --- Command-line switches ----------------------------------------------------
// The parameters are the program's arguments, index 0 being the program. By
// default they are QCoreApplication::arguments(), each taken losslessly from the
// process's argument bytes through PathCodec. Tests set their own list.

void SetParamList(const QStringList& params);
// Back to the process's own arguments.
void ResetParamList();
QStringList ParamList();

bool IsParamPresent(const QString& name);
// The parameter after the last one equal to the switch (ignoring case); a switch
// given as the last parameter is not found. Raises Exception
// "Parameter name "<name>" not found in application path" when absent.
QString GetParamValue(const QString& name);
QString GetParamValueDef(const QString& name, const QString& defaultValue);

// --- Hex and encodings --------------------------------------------------------

char HexLetter(int value);  // Exception "Failed to make HEX from %d" outside 0..15
char CharHexHigh(quint8 b);
char CharHexLo(quint8 b);
// Upper-case digits only; anything else raises "Failed to extract HEX from %s. Extracted: %d".
int FromHexLetter(char c);
char CharFromHex(char high, char low);
quint8 ByteFromHex(char high, char low);
QByteArray EncodeViewable(const QByteArray& text);
// A text holding anything but '0'..'9' and 'A'..'Z' comes back unchanged.
QByteArray DecodeViewable(const QByteArray& text);
QString EncodeViewableUTF8(const QString& text);
QString DecodeViewableUTF8(const QString& text);
QByteArray EncodeMemToStr(const void* buffer, qint64 size);
// ECheckError "Wrong memory size: ..." unless size is half the text's length.
void DecodeMemFromStr(const QByteArray& hex, void* buffer, qint64 size);
// Pure-ASCII form for XML: letters, digits and " ,.*()-+=?!:_/" stay, every other
// code point becomes "&#x" + at least 4 hex digits + ";" (one reference for a
// surrogate pair; a lone surrogate is written as its own unit).
QString EncodeCharReferences(const QString& text);
QByteArray GetUTF8String(const QString& text);
QString GetStringFromUTF8(const QByteArray& bytes);
// %XX bytes, %uXXXX UTF-16 units (surrogate pairs joined), '+' as blank, other
// characters as their UTF-8 bytes; the bytes are then read as UTF-8. An escaped
// zero byte is kept. A malformed escape raises EConvertError.
QString BothUTf8URLDecode(const QString& text);

// --- Numbers, Booleans, GUIDs -------------------------------------------------

QString Int64ToStr(qint64 value);
// True when the text reads as a 64-bit integer (leading blanks, a sign, and '$'
// or "0x" hex allowed, as the class library's integer conversion reads it).
bool IsNumber(const QByteArray& text);
int CompareInt64(qint64 a, qint64 b);
bool StrAsBoolDef(const QString& text, bool defaultValue);
QString BoolAsStr(bool value);
quint32 HashMem(const void* buffer, qint64 size);
quint32 HashMemPas(const void* buffer, qint64 size);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and the 32 digits alone, upper case.
QString NewGuidText();
QString NewGuidDigits();

// --- Escapes of command items -------------------------------------------------
// Callers pass '=', '#', '@', '\': the result holds no '=' (a=b\c -> a\#@b\\c).

QString EncodeExcludeChar(const QString& text, QChar c1, QChar c2, QChar c3, QChar escape);
QString DecodeReturnChar(const QString& text, QChar c1, QChar c2, QChar c3, QChar escape);

// --- Time ---------------------------------------------------------------------

TDateTime GMTNow();
// Both use the zone rules of the given date.
TDateTime LocalToGMT(TDateTime local);
TDateTime GMTToLocal(TDateTime gmt);
// "yyyy.mm.dd HH:nn:ss GMT+<hours>"
QString GetGMTStrFromDateTime(TDateTime value, int hours);
// Reads "yyyy.mm.dd HH:nn:ss[.zzz][ GMT<signed hours>]"; the hours are added.
// Anything unreadable gives the default.
TDateTime GetDateTimeGMT(const QString& text, TDateTime defaultValue);
TDateTime ExcludeMilliSeconds(TDateTime value, bool roundToEven);
// 100-ns intervals since 1601-01-01 of the same calendar time (no zone shift);
// ECheckError "Check failed" when the date-time cannot be converted.
qint64 DateTimeToFileTime(TDateTime value);

// --- Lists --------------------------------------------------------------------

// When the count has reached the capacity, the capacity becomes 2 x count + 1.
// Works with lists offering Count()/Capacity()/SetCapacity() and with containers
// offering size()/capacity()/reserve().
template <class TList>
void EnsureCapacity(TList& list) {
  if constexpr (requires {
                  list.SetCapacity(list.Capacity());
                  list.Count();
                }) {
    if (list.Count() >= list.Capacity()) list.SetCapacity(2 * list.Count() + 1);
  } else {
    if (list.size() >= list.capacity()) list.reserve(2 * list.size() + 1);
  }
}
