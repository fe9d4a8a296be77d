// The keyword table. The order of the rows is the order in which words are
// looked up. A subsystem adds its row at its place below (the comment lines
// mark the places of rows still to come) and declares the handler in its own
// header.
#include "app/keywords.h"

#include "address/nodelist.h"
#include "address/own_addresses.h"
#include "address/passwords.h"
#include "core/ascii.h"
#include "core/config_reader.h"
#include "core/settings_keywords.h"
#include "outbound/attached_files.h"
#include "outbound/outbound_settings.h"
#include "outbound/pkt.h"
#include "rules/action.h"
#include "rules/mask.h"
#include "scan/bad_messages.h"
#include "scan/scan_dir.h"

namespace {

// The colon belongs to the word, so "LogLevel" without it finds nothing, and the forms with '*'
// are rows of their own, not a prefix that is split off. The comment openers "\" and "(" are
// ordinary rows too, so comments are recognised by the same lookup as keywords. A new row also
// needs its word at the same place in the list of keywords_test.cc, or the order test fails.
constexpr KeywordRow kKeywords[] = {
    {"LogFile:", LogFileHandler},
    {"LogLevel:", LogLevelHandler},
    {"Nodelist:", NodelistKeyword},
    {"IndexFile:", IndexFileHandler},
    {"NodelistPath:", NodelistPathHandler},
    {"Address:", AddressKeyword},
    {"SysopName:", SysopNameHandler},
    {"UseOwnZone", UseOwnZoneHandler},
    {"ForceINTL", ForceIntlHandler},
    {"LoopStr:", LoopStrHandler},
    {"ScanDir:", ScanDirHandler},
    {"Mask:", MaskKeyword},
    {"*Mask:", PassOnMaskKeyword},
    {"BodyMask:", BodyMaskKeyword},
    {"*BodyMask:", PassOnBodyMaskKeyword},
    {"KludgeMask:", KludgeMaskKeyword},
    {"*KludgeMask:", PassOnKludgeMaskKeyword},
    {"Action:", ActionHandler},
    {"MaxAge:", MaxAgeHandler},
    {"BadMessages:", BadMessagesHandler},
    {"NoLogIgnore", NoLogIgnoreHandler},
    {"Aka:", AkaKeyword},
    {"SkipHiddenFiles", SkipHiddenFilesHandler},
    {"FileInbound:", FileInboundHandler},
    {"Outbound:", OutboundHandler},
    {"AddToNullPkt", AddToNullPktHandler},
    {"TempMail:", TempMailHandler},
    {"TrafficLog:", TrafficLogHandler},
    {"Password:", PasswordHandler},
    {"UTC:", UtcHandler},
    {"Origin:", OriginHandler},
    {"Tearline:", TearlineHandler},
    {"Include:", IncludeHandler},
    {"APktDir:", APktDirHandler},
    {"CreateMissingBase", CreateMissingBaseHandler},
    {"MaxAttachSize:", MaxAttachSizeHandler},
    {"KillRoutedMessage:", KillRoutedMessageHandler},
    {"MaxNodelistAge:", MaxNodelistAgeKeyword},
    {"UseNewVia", UseNewViaHandler},
    {"SetViaAlways", SetViaAlwaysHandler},
    {"SoftCheckInNodelists", SoftCheckInNodelistsHandler},
    {"CheckPoints:", CheckPointsHandler},
    {"\\", LineCommentHandler},
    {"(", BlockCommentHandler},
    {"AttachPath:", AttachPathHandler},
    {"Durability:", DurabilityHandler},
    {"StateDir:", StateDirHandler},
};

}  // namespace

// The span refers to a constant table with static lifetime, so callers may keep it and have
// nothing to free.
std::span<const KeywordRow> KeywordTable() { return kKeywords; }

// Passes the table to the two-argument overload, which does the search; this is not a recursion.
// An empty word gives nullptr like any unknown one, so callers must test the result before calling
// it.
KeywordHandler FindKeyword(std::string_view word) { return FindKeyword(kKeywords, word); }
