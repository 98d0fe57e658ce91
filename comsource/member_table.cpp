/*
 * Describes the automation interface and the two list interfaces as constant tables, from which
 * late-bound calls are resolved. Each row ties a method pointer to its dispatch id, its public
 * name, its kind (method, property get or property put) and, where it takes arguments, an array of
 * parameter names and defaults. The rows are gathered into one interface description per
 * interface, and a type information object is built on each. The list objects pass theirs to
 * DispGetIDsOfNames and DispInvoke, so what a script can call, and with which arguments left out,
 * is decided here.
 */
#include "comsource/member_table.h"

#include <iterator>

#include "comsource/tarvo_automation.h"

namespace tarvo {

namespace {

using com::member;
using com::MemberKind;
using com::ParamInfo;
// One-letter kinds keep each member on a single row of the tables below.
constexpr MemberKind M = MemberKind::Method;
constexpr MemberKind G = MemberKind::Get;
constexpr MemberKind P = MemberKind::Put;
using A = ITarvoAutomation;

// Parameter names in declaration order; a text after the name is the default of an optional one.
constexpr ParamInfo P1[] = {{"value", nullptr}};
// The number in an array's name is the dispatch id of the member that uses it, so P7 belongs to id
// 7. Numbers that are skipped, such as 12 to 19 or 43 to 46, are members without parameters.
// Arrays with equal contents are still kept apart, so one member can change without touching
// another.
constexpr ParamInfo P2[] = {{"value", nullptr}};
constexpr ParamInfo P3[] = {{"value", nullptr}};
constexpr ParamInfo P4[] = {{"value", nullptr}};
constexpr ParamInfo P5[] = {{"value", nullptr}};
constexpr ParamInfo P6[] = {{"value", nullptr}};
// Defaults are written as text even for numbers. The connect members differ in theirs: 21 is the
// usual FTP control port, 990 the one for FTP over implicit TLS and 22 the one for SSH.
constexpr ParamInfo P7[] = {{"n_port", "21"}};
constexpr ParamInfo P8[] = {{"n_port", "21"}};
constexpr ParamInfo P9[] = {{"n_port", "990"}};
constexpr ParamInfo P10[] = {{"n_port", "21"}};
constexpr ParamInfo P11[] = {{"n_port", "22"}};
// A property get may take arguments too; this one is required, so IsSuccess cannot be read without
// naming a flag.
constexpr ParamInfo P20[] = {{"b_flag", nullptr}};
// nullptr marks a required parameter and a text an optional one, so the file name must be given
// while the other two may be left out. Their defaults correspond to append off and a rollover of 0
// in set_log_file, which then opens the file for writing and sets no rollover.
constexpr ParamInfo P21[] = {{"b_filename", nullptr}, {"f_isappend", "0"}, {"n_rolloversize", "0"}};
constexpr ParamInfo P22[] = {{"value", nullptr}};
constexpr ParamInfo P23[] = {{"b_localremote", nullptr}, {"b_path", nullptr}};
// Arguments without names are matched by position, so the order is part of the interface.
// Downloads take the remote name and then the local one; uploads take them the other way round. In
// both, the second name is the optional one.
constexpr ParamInfo P24[] = {{"b_filefolder", nullptr}, {"b_remotename", nullptr}, {"b_localname", ""}};
// The same as the plain download with the check method put in front, so each later argument moves
// one place: b_localname is third in FTPDownload and fourth in FTPDownloadV.
constexpr ParamInfo P25[] = {
    {"b_bycrcmd5sha1", nullptr}, {"b_filefolder", nullptr}, {"b_remotename", nullptr}, {"b_localname", ""}};
constexpr ParamInfo P26[] = {{"b_filefolder", nullptr}, {"b_localname", nullptr}, {"b_remotename", ""}};
constexpr ParamInfo P27[] = {
    {"b_bycrcmd5sha1", nullptr}, {"b_filefolder", nullptr}, {"b_localname", nullptr}, {"b_remotename", ""}};
// Both trailing texts are optional, but a caller that passes arguments by position has to give
// b_sourcerule in order to reach b_itemlist.
constexpr ParamInfo P28[] = {{"b_localremote", nullptr}, {"b_path", nullptr}, {"b_sourcerule", ""}, {"b_itemlist", ""}};
constexpr ParamInfo P29[] = {{"b_localremote", nullptr}, {"b_path", nullptr}, {"b_destrule", ""}, {"b_itemlist", ""}};
constexpr ParamInfo P30[] = {{"b_syncrule", nullptr}};
// The verify rule comes first here, so the rule that SyncRun takes as its only argument is the
// second one of SyncRunV. BackupRunV is laid out in the same way.
constexpr ParamInfo P31[] = {{"b_verifyrule", nullptr}, {"b_syncrule", nullptr}};
constexpr ParamInfo P32[] = {{"b_backuprule", nullptr}};
constexpr ParamInfo P33[] = {{"b_verifyrule", nullptr}, {"b_backuprule", nullptr}};
constexpr ParamInfo P34[] = {{"b_comparerule", nullptr}};
// Members that can act on either side begin with b_localremote, and it is required, so a script
// has to say which side it means.
constexpr ParamInfo P35[] = {{"b_localremote", nullptr}, {"b_oldname", nullptr}, {"b_newname", nullptr}};
constexpr ParamInfo P36[] = {{"b_localremote", nullptr}, {"b_name", nullptr}};
constexpr ParamInfo P37[] = {{"b_localremote", nullptr}, {"b_filefolder", nullptr}, {"b_name", nullptr}};
constexpr ParamInfo P38[] = {{"b_name", nullptr}};
constexpr ParamInfo P39[] = {{"b_name", nullptr}};
constexpr ParamInfo P40[] = {{"b_sourcename", nullptr}, {"b_destpath", nullptr}};
constexpr ParamInfo P41[] = {{"b_sourcename", nullptr}, {"b_destpath", nullptr}};
constexpr ParamInfo P42[] = {{"b_cmdname", nullptr}};
// Only the program and its parameter text are required. The four optional ones mix empty texts
// with "0" for the two numeric parameters, as a numeric parameter needs a default that reads as a
// number.
constexpr ParamInfo P47[] = {{"b_progname", nullptr}, {"b_progparam", nullptr}, {"b_userlogin", ""},
                             {"b_userpass", ""},      {"n_timeoutval", "0"},    {"n_expexitcode", "0"}};
// Four required choices are followed by an optional extension; a new optional parameter could only
// go after it without shifting the arguments of existing callers.
constexpr ParamInfo P48[] = {{"b_bysizedate", nullptr},
                             {"b_smallerolder", nullptr},
                             {"b_samesizedate", nullptr},
                             {"b_largernewer", nullptr},
                             {"b_renameext", ""}};
constexpr ParamInfo P49[] = {{"b_asciibinauto", nullptr}};
constexpr ParamInfo P50[] = {{"b_certfile", nullptr}, {"b_keyfile", nullptr}, {"b_passphrase", ""}};
constexpr ParamInfo P51[] = {{"b_keyfile", nullptr}, {"b_passphrase", ""}};
// All four are required, so even an empty message has to be passed.
constexpr ParamInfo P52[] = {
    {"b_sendername", nullptr}, {"b_senderemail", nullptr}, {"b_subject", nullptr}, {"b_message", nullptr}};
constexpr ParamInfo P53[] = {{"b_messageline", nullptr}};
constexpr ParamInfo P54[] = {{"b_filepath", nullptr}};
// The three send members take the same six parameters, so a script can change from one to another
// by changing the name alone. The login is optional and comes last; the port has no default here,
// unlike the connect members.
constexpr ParamInfo P55[] = {{"b_address", nullptr},   {"n_port", nullptr}, {"b_rcptname", nullptr},
                             {"b_rcptemail", nullptr}, {"b_username", ""},  {"b_password", ""}};
constexpr ParamInfo P56[] = {{"b_address", nullptr},   {"n_port", nullptr}, {"b_rcptname", nullptr},
                             {"b_rcptemail", nullptr}, {"b_username", ""},  {"b_password", ""}};
constexpr ParamInfo P57[] = {{"b_address", nullptr},   {"n_port", nullptr}, {"b_rcptname", nullptr},
                             {"b_rcptemail", nullptr}, {"b_username", ""},  {"b_password", ""}};
// The PGP members that work with a keyring end in an optional b_keyringfile. Its default is an
// empty text, so the method receives the same value whether the argument is left out or given as
// "".
constexpr ParamInfo P60[] = {
    {"b_infilename", nullptr}, {"b_passphrase", nullptr}, {"b_outfilename", nullptr}, {"b_keyringfile", ""}};
constexpr ParamInfo P61[] = {
    {"b_infilename", nullptr}, {"b_username", nullptr}, {"b_outfilename", nullptr}, {"b_keyringfile", ""}};
constexpr ParamInfo P62[] = {{"b_username", nullptr}, {"b_outfilename", nullptr}, {"b_keyringfile", ""}};
constexpr ParamInfo P63[] = {{"b_username", nullptr}, {"b_outfilename", nullptr}, {"b_keyringfile", ""}};
constexpr ParamInfo P64[] = {{"b_keyfile", nullptr}, {"b_keyringfile", ""}};
constexpr ParamInfo P65[] = {{"b_keyfile", nullptr}, {"b_keyringfile", ""}};
constexpr ParamInfo P66[] = {{"b_username", nullptr}, {"b_passphrase", nullptr}, {"b_keyringfile", ""}};
constexpr ParamInfo P67[] = {{"n_waitseconds", nullptr}};
constexpr ParamInfo P68[] = {{"n_skewseconds", nullptr}};
constexpr ParamInfo P70[] = {{"b_envvarname", nullptr}};
// With every parameter optional, the timestamp can be read like a plain property, and the interval
// arguments are added only when needed.
constexpr ParamInfo P72[] = {{"b_incrdecr", ""}, {"b_intervalname", ""}, {"n_intervalcount", "0"}};
constexpr ParamInfo P73[] = {{"b_key", nullptr}, {"b_subkey", nullptr}, {"b_entry", nullptr}};
constexpr ParamInfo P74[] = {{"b_formatstring", nullptr}, {"b_intimestamp", ""}};
// The level defaults to "1" and not "0", so a call that names only the side asks for level 1.
constexpr ParamInfo P75[] = {{"b_localremote", nullptr}, {"n_recurselevel", "1"}};
constexpr ParamInfo P76[] = {{"b_filepath", nullptr}};
constexpr ParamInfo P77[] = {{"b_name", nullptr}, {"b_pattern", nullptr}, {"b_options", ""}};
constexpr ParamInfo P78[] = {{"b_name", nullptr}, {"b_pattern", nullptr}, {"b_options", ""}};
// The default is one of the keywords com_build_compare_list knows; it stands for the value 16
// there, so reading the property without an argument asks for the identical entries.
constexpr ParamInfo P79[] = {{"b_name", "identical"}};
// The same parameters as PGPSign, in the same order.
constexpr ParamInfo P80[] = {{"b_username", nullptr}, {"b_passphrase", nullptr}, {"b_keyringfile", ""}};

// Ids run from 1 to 80 without gaps or repeats, in row order. Callers may keep an id after looking
// it up or have it built in, so existing ids must stay as they are and a new member takes the next
// free one. The quoted name is what scripts use and is separate from the method's name:
// get_GetTimestamp is reached as "GetTimestamp". Host, User, Pass, their Enc forms and ConsoleLog
// have a put row only, so scripts can set them but not read them back.
constexpr com::MemberInfo AUTOMATION_MEMBERS[] = {
    member<&A::put_Host>(1, "Host", P, P1),
    member<&A::put_HostEnc>(2, "HostEnc", P, P2),
    member<&A::put_User>(3, "User", P, P3),
    member<&A::put_UserEnc>(4, "UserEnc", P, P4),
    member<&A::put_Pass>(5, "Pass", P, P5),
    member<&A::put_PassEnc>(6, "PassEnc", P, P6),
    member<&A::FTPConnect>(7, "FTPConnect", M, P7),
    member<&A::FTPConnectSSL>(8, "FTPConnectSSL", M, P8),
    member<&A::FTPConnectSSLI>(9, "FTPConnectSSLI", M, P9),
    member<&A::FTPConnectSSLC>(10, "FTPConnectSSLC", M, P10),
    member<&A::FTPConnectSSH>(11, "FTPConnectSSH", M, P11),
    member<&A::FTPDisconnect>(12, "FTPDisconnect", M),
    member<&A::get_IsFTPSuccess>(13, "IsFTPSuccess", G),
    member<&A::get_IsMailSuccess>(14, "IsMailSuccess", G),
    member<&A::get_IsFileSuccess>(15, "IsFileSuccess", G),
    member<&A::get_IsSyncSuccess>(16, "IsSyncSuccess", G),
    member<&A::get_IsBackupSuccess>(17, "IsBackupSuccess", G),
    member<&A::get_IsCompareSuccess>(18, "IsCompareSuccess", G),
    member<&A::get_IsPGPSuccess>(19, "IsPGPSuccess", G),
    member<&A::get_IsSuccess>(20, "IsSuccess", G, P20),
    member<&A::SetLogFile>(21, "SetLogFile", M, P21),
    member<&A::put_ConsoleLog>(22, "ConsoleLog", P, P22),
    member<&A::FTPSetPath>(23, "FTPSetPath", M, P23),
    member<&A::FTPDownload>(24, "FTPDownload", M, P24),
    member<&A::FTPDownloadV>(25, "FTPDownloadV", M, P25),
    member<&A::FTPUpload>(26, "FTPUpload", M, P26),
    member<&A::FTPUploadV>(27, "FTPUploadV", M, P27),
    member<&A::SetSource>(28, "SetSource", M, P28),
    member<&A::SetDestination>(29, "SetDestination", M, P29),
    member<&A::SyncRun>(30, "SyncRun", M, P30),
    member<&A::SyncRunV>(31, "SyncRunV", M, P31),
    member<&A::BackupRun>(32, "BackupRun", M, P32),
    member<&A::BackupRunV>(33, "BackupRunV", M, P33),
    member<&A::CompareRun>(34, "CompareRun", M, P34),
    member<&A::FTPRename>(35, "FTPRename", M, P35),
    member<&A::FTPMakeFolder>(36, "FTPMakeFolder", M, P36),
    member<&A::FTPDelete>(37, "FTPDelete", M, P37),
    member<&A::get_FTPCompress>(38, "FTPCompress", G, P38),
    member<&A::FTPUncompress>(39, "FTPUncompress", M, P39),
    member<&A::FTPCopyLocal>(40, "FTPCopyLocal", M, P40),
    member<&A::FTPMoveLocal>(41, "FTPMoveLocal", M, P41),
    member<&A::FTPCustomCmd>(42, "FTPCustomCmd", M, P42),
    member<&A::DisablePASV>(43, "DisablePASV", M),
    member<&A::EnablePASV>(44, "EnablePASV", M),
    member<&A::SetNLST>(45, "SetNLST", M),
    member<&A::UnsetNLST>(46, "UnsetNLST", M),
    member<&A::FTPRunProgram>(47, "FTPRunProgram", M, P47),
    member<&A::SetDupeRules>(48, "SetDupeRules", M, P48),
    member<&A::SetTransferType>(49, "SetTransferType", M, P49),
    member<&A::CertLoad>(50, "CertLoad", M, P50),
    member<&A::PkeyLoad>(51, "PkeyLoad", M, P51),
    member<&A::MailCreate>(52, "MailCreate", M, P52),
    member<&A::MailAddLine>(53, "MailAddLine", M, P53),
    member<&A::MailAddFile>(54, "MailAddFile", M, P54),
    member<&A::MailSend>(55, "MailSend", M, P55),
    member<&A::MailSendSSL>(56, "MailSendSSL", M, P56),
    member<&A::MailSendTLS>(57, "MailSendTLS", M, P57),
    member<&A::PGPArmorOn>(58, "PGPArmorOn", M),
    member<&A::PGPArmorOff>(59, "PGPArmorOff", M),
    member<&A::PGPDecrypt>(60, "PGPDecrypt", M, P60),
    member<&A::PGPEncrypt>(61, "PGPEncrypt", M, P61),
    member<&A::PGPExportPrivKey>(62, "PGPExportPrivKey", M, P62),
    member<&A::PGPExportPubKey>(63, "PGPExportPubKey", M, P63),
    member<&A::PGPImportPrivKey>(64, "PGPImportPrivKey", M, P64),
    member<&A::PGPImportPubKey>(65, "PGPImportPubKey", M, P65),
    member<&A::PGPSign>(66, "PGPSign", M, P66),
    member<&A::WaitSecs>(67, "WaitSecs", M, P67),
    member<&A::SetTimeSkew>(68, "SetTimeSkew", M, P68),
    member<&A::get_GetCompName>(69, "GetCompName", G),
    member<&A::get_GetEnvVar>(70, "GetEnvVar", G, P70),
    member<&A::get_GetUsername>(71, "GetUsername", G),
    member<&A::get_GetTimestamp>(72, "GetTimestamp", G, P72),
    member<&A::get_ReadWinRegistry>(73, "ReadWinRegistry", G, P73),
    member<&A::get_FormatTimestamp>(74, "FormatTimestamp", G, P74),
    member<&A::get_FTPGetList>(75, "FTPGetList", G, P75),
    member<&A::get_FTPLoadList>(76, "FTPLoadList", G, P76),
    member<&A::get_IsWildcardMatch>(77, "IsWildcardMatch", G, P77),
    member<&A::get_IsRegexMatch>(78, "IsRegexMatch", G, P78),
    member<&A::get_GetCompareList>(79, "GetCompareList", G, P79),
    member<&A::PGPSignSrc>(80, "PGPSignSrc", M, P80),
};

// Declared as required; get_Item receives it as a VARIANT and itself decides which integer types
// it accepts.
constexpr ParamInfo ITEM_INDEX[] = {{"index", nullptr}};
constexpr ParamInfo SAVE_PATH[] = {{"b_filepath", nullptr}};
// Two ids are fixed by COM and not free to choose. DISPID_VALUE makes Item the default member, so
// a script can write list(0) for list.Item(0), and DISPID_NEWENUM is the id under which For Each
// looks for the enumerator. Count and FTPSaveList use ordinary ids.
constexpr com::MemberInfo LIST_ITEMS_MEMBERS[] = {
    member<&IFTPListItems::get_Count>(1, "Count", G),
    member<&IFTPListItems::get_Item>(com::DISPID_VALUE, "Item", G, ITEM_INDEX),
    member<&IFTPListItems::get__NewEnum>(com::DISPID_NEWENUM, "_NewEnum", G),
    member<&IFTPListItems::FTPSaveList>(2, "FTPSaveList", M, SAVE_PATH),
};

// Ids are separate for each interface, so 1 means Name here and Count in the collection. There are
// no put rows: an entry is read-only for scripts.
constexpr com::MemberInfo LIST_ITEM_MEMBERS[] = {
    member<&IFTPListItem::get_Name>(1, "Name", G),
    member<&IFTPListItem::get_IsFolder>(2, "IsFolder", G),
    member<&IFTPListItem::get_Size>(3, "Size", G),
    member<&IFTPListItem::get_ModTime>(4, "ModTime", G),
};

}  // namespace

// The member count comes from the array itself, so a row added to a table is included without
// another change.
const com::InterfaceInfo AUTOMATION_INTERFACE{"ITarvoAutomation", IID_ITarvoAutomation, AUTOMATION_MEMBERS,
                                              std::size(AUTOMATION_MEMBERS)};
const com::InterfaceInfo LIST_ITEMS_INTERFACE{"IFTPListItems", IID_IFTPListItems, LIST_ITEMS_MEMBERS,
                                              std::size(LIST_ITEMS_MEMBERS)};
const com::InterfaceInfo LIST_ITEM_INTERFACE{"IFTPListItem", IID_IFTPListItem, LIST_ITEM_MEMBERS,
                                             std::size(LIST_ITEM_MEMBERS)};
// These are built from the descriptions above and must stay below them, because objects in one
// source file are initialised in the order of their definitions. They live as long as the process,
// which is why the list objects can hand out their addresses.
com::TableTypeInfo automation_type_info(AUTOMATION_INTERFACE);
com::TableTypeInfo list_items_type_info(LIST_ITEMS_INTERFACE);
com::TableTypeInfo list_item_type_info(LIST_ITEM_INTERFACE);

}  // namespace tarvo
