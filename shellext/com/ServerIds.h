#pragma once
// The identities the extension library registers: its type library, the two handler
// classes with their interfaces, and the name of the handler keys.

#include "shellext/com/ComLite.h"

inline constexpr TGUID LIBID_SteadfileLib64{
    0x18090FFA, 0x29CA, 0x42CE, {0xAD, 0x08, 0xDB, 0xE4, 0x90, 0xD2, 0x4A, 0x06}};
inline constexpr TGUID IID_ISFShellContextMenuHandler64{
    0xC5D82E91, 0x0961, 0x4AEB, {0xAC, 0xF3, 0x95, 0x63, 0x7A, 0x9D, 0x6B, 0xFE}};
inline constexpr TGUID IID_ISFShellCopyHookHandler64{
    0xA5651F93, 0xAC61, 0x4EF8, {0xAA, 0x5B, 0xEB, 0x3E, 0xD1, 0x57, 0x11, 0xF9}};
inline constexpr TGUID CLASS_SFShellContextMenuHandler64{
    0xFFAE989C, 0x77C6, 0x4520, {0x89, 0x63, 0x5C, 0xF5, 0x29, 0x03, 0x51, 0x06}};
inline constexpr TGUID CLASS_SFShellCopyHookHandler64{
    0x7D593DD0, 0xBAAA, 0x4BA7, {0x99, 0x66, 0x10, 0x03, 0xB1, 0x6B, 0x6C, 0xB3}};

inline constexpr const char* kTypeLibName = "SteadfileLib64";
inline constexpr const char* kTypeLibHelpString = "Steadfile Context Shell Extensions x64";
inline constexpr const char* kHandlerKeyName = "Orvane Steadfile x64";
