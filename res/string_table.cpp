/*
 * Stores the program's texts once, as UTF-8, and hands them out by id in two encodings. Both
 * loaders search the same table: one converts to GBK and copies into the caller's fixed buffer,
 * the other returns the UTF-8 text whole. Several texts are printf formats, so their specifiers
 * form a contract with the code that fills them in.
 */
#include "res/string_table.h"

#include <cstring>

#include "platform/text/gbk.h"
#include "update_host.h"

namespace {

// Rows are matched by id and not by position, so their order is free; if an id appeared twice, the
// first row would win. When a text with specifiers is reworded, their types and order must stay:
// the hours format takes two long long values, hours first, and swapping the words around them
// would swap the meaning. The address rows rely on adjacent literals being joined, so
// PATCH_UPDATE_HOST has to be a string literal.
struct StringEntry {
  unsigned id;
  const char* utf8;
};

// Kept as UTF-8 here; handed out as GBK.
constexpr StringEntry STRINGS[] = {
    {IDS_NEWS_URL, PATCH_UPDATE_HOST "/patchinfo/public.htm"},
    {IDS_UPDATE_LIST_URL, PATCH_UPDATE_HOST "/patchinfo/patchlist.txt"},
    {IDS_GAME_LIST_URL, PATCH_UPDATE_HOST "/patchinfo/serverlist.txt"},
    {IDS_CONFIRM_STOP, "您确定要终止更新吗？"},
    {IDS_TOO_MANY_SERVERS, "升级服务器不能超过100个"},
    {IDS_INIT_FAILED, "升级程序初始化失败"},
    {IDS_DISCONNECTED, "与服务器断开连接"},
    {IDS_TEMP_IS_LINK,
     "下载文件夹“Temp”是一个链接，为安全起见本次不更新。请删除该链接后再启动更新程序。"},
    {IDS_SIGNATURE_REFUSED, "文件未通过签名校验，已拒绝：%s（%s）"},
    {IDS_REASON_NO_SIGNATURE, "缺少签名文件"},
    {IDS_REASON_TOO_LARGE, "文件过大"},
    {IDS_REASON_MALFORMED, "签名文件格式错误"},
    {IDS_REASON_UNKNOWN_KEY, "签名密钥不受信任"},
    {IDS_REASON_BAD_SIGNATURE, "签名无效"},
    {IDS_REASON_WRONG_FILE, "签名不属于此文件"},
    {IDS_REASON_HASH_MISMATCH, "文件内容与签名不符"},
    {IDS_REASON_EXPIRED, "签名已过期，服务器上的更新已过时"},
    {IDS_REASON_ROLLBACK, "升级服务器 %s 落后：版本比已接受的版本旧"},
    {IDS_REASON_OTHER_GAME, "签名属于其他游戏：%s"},
    {IDS_REASON_NO_GAME, "签名未注明所属游戏"},
    {IDS_CHOOSE_UPDATE_SERVER, "请选择升级服务器"},
    {IDS_CHOOSE_REGION, "请选择服务器大区"},
    {IDS_CHOOSE_GAME_SERVER, "请选择游戏服务器"},
    {IDS_TITLE, "《Tarvenhold》自动更新"},
    {IDS_OPTIONS_TITLE, "选项"},
    {IDS_OK, "确定"},
    {IDS_EXIT, "退出"},
    {IDS_NEXT, "下一步"},
    {IDS_3D_HIGH, "3D高配置"},
    {IDS_2D_LOW, "2D低配置"},
    {IDS_BACK, "上一步"},
    {IDS_OPTIONS, "选项"},
    {IDS_FULLSCREEN, "全屏模式"},
    {IDS_WINDOWED, "窗口模式"},
    {IDS_3D_MEDIUM, "3D中配置"},
    {IDS_FILE_NAME, "文件名 :"},
    {IDS_MACHINE_CONFIG, "机器配置"},
    {IDS_DISPLAY_MODE, "显示模式"},
    {IDS_BOX_CANCEL, "取消"},
    {IDS_BOX_YES, "是"},
    {IDS_BOX_NO, "否"},
    {IDS_NET_TIMEOUT, "连接服务器超时"},
    {IDS_NET_INVALID_URL, "服务器地址无效"},
    {IDS_NET_NAME_NOT_RESOLVED, "找不到服务器（无法解析服务器名称）"},
    {IDS_NET_CANNOT_CONNECT, "无法连接到服务器"},
    {IDS_NET_CONNECTION_ABORTED, "连接中断，服务器的回应不完整"},
    {IDS_NET_CONNECTION_RESET, "与服务器的连接被重置"},
    {IDS_NET_SECURITY_FAILURE, "无法建立安全连接"},
    {IDS_NET_INVALID_RESPONSE, "服务器的回应无效"},
    {IDS_NET_REDIRECT_FAILED, "无法跟随服务器的转向"},
    {IDS_NET_FAILED, "网络请求失败"},
    {IDS_MANIFEST_REFUSED, "服务器没有提供更新列表"},
    {IDS_SELF_UPDATE_NO_NEW_PATCHER, "没有找到新版本的更新程序 patch.exx，更新程序没有被替换。"},
    {IDS_SELF_UPDATE_NOT_A_FILE, "patch.exx 不是普通文件，更新程序没有被替换。"},
    {IDS_SELF_UPDATE_CLIENT_RUNNING,
     "旧版本的更新程序仍在运行，无法替换。请关闭 patch.exe 后重新运行它。"},
    {IDS_SELF_UPDATE_FAILED, "无法用 patch.exx 替换 patch.exe（%s），旧版本的更新程序保持不变。"},
    {IDS_SELF_UPDATE_START_FAILED, "更新程序已经替换，但无法启动 patch.exe，请手动运行它。"},
    {IDS_NO_ROOM,
     "磁盘空间不足，无法更新。\n本次更新需要 %s，游戏所在的磁盘只剩 "
     "%s。\n请清理磁盘空间后重新运行更新程序。"},
    {IDS_WRITE_REFUSED, "无法写入文件夹：%s\n原因：%s\n文件 %s 未能更新，更新已停止。"},
    {IDS_REFUSAL_NO_SPACE, "磁盘空间已满"},
    {IDS_REFUSAL_READ_ONLY, "磁盘或文件夹是只读的"},
    {IDS_REFUSAL_NO_PERMISSION, "没有写入权限"},
    {IDS_REFUSAL_QUOTA, "超出了磁盘配额"},
    {IDS_GAVE_UP, "以下文件未能更新，游戏将使用现有的文件启动："},
    {IDS_GAVE_UP_LINE, "%s（%s）"},
    {IDS_GAVE_UP_MORE, "另有 %u 个文件未能更新。"},
    {IDS_GAVE_UP_RETRIES, "多次重试后仍然失败"},
    {IDS_GAVE_UP_BROKEN, "下载中断"},
    {IDS_GAVE_UP_NOT_RETRIED, "下载失败，因之前的下载中断而未再重试"},
    {IDS_GAVE_UP_WRITE_REFUSED, "无法写入"},
    {IDS_GAVE_UP_NO_ROOM, "磁盘空间不足"},
    {IDS_TRANSFER_DONE_OF, "已下载 %s / %s"},
    {IDS_TRANSFER_DONE, "已下载 %s"},
    {IDS_TRANSFER_RATE, "，%s/s"},
    {IDS_TRANSFER_LEFT, "，剩余 %s"},
    {IDS_TIME_HOURS_MINUTES, "%lld 小时 %lld 分"},
    {IDS_TIME_MINUTES_SECONDS, "%lld 分 %lld 秒"},
    {IDS_TIME_SECONDS, "%lld 秒"},
    {IDS_RATE_GROUP, "下载限速"},
    {IDS_RATE_NONE, "不限速"},
    {IDS_RATE_KB, "KB/s"},
    {IDS_RATE_MB, "MB/s"},
    {IDS_REPAIR, "修复游戏文件"},
    {IDS_RATE_INVALID, "请输入有效的下载速度（大于 0 的数字）"},
    {IDS_BAD_OPTION,
     "无效的命令行参数：%s\n可用的参数：--max-rate 速度（如 "
     "500k、2M）、--verify、--help、--version"},
    {IDS_USAGE,
     "用法：patch.exe [选项]\n"
     "  --max-rate RATE  限制下载速度，RATE 为每秒字节数，可带 k、M、G（如 500k、2M）\n"
     "  --verify         按内容校验并修复游戏文件\n"
     "  --help           显示本说明\n"
     "  --version        显示版本号\n"
     "环境变量 PATCH_MAX_RATE 与 --max-rate 相同；命令行优先。\n"},
    {IDS_NEWS_UNAVAILABLE, "暂时无法载入游戏公告，请稍后再试。"},
};

// Null means that the id has no row, which keeps an unknown id apart from a text that is empty.
// The pointer refers to a literal and stays valid for the whole run.
const char* FindUtf8(unsigned id) {
  for (const auto& entry : STRINGS) {
    if (entry.id == id) return entry.utf8;
  }
  return nullptr;
}

}  // namespace

// The return value counts GBK bytes without the terminator, not characters. The two characters of
// IDS_OK take 4 bytes, so a buffer of 5 holds them whole and returns 4; a buffer of 4 has room for
// 3 bytes, but only the first character fits unbroken, and 2 is returned.
int LoadStringText(unsigned id, char* buffer, int size) {
  // With no buffer or no room, not even the terminator can be written. Past this check size is
  // positive, so the later cast to size_t cannot turn a negative number into a huge one.
  if (buffer == nullptr || size <= 0) return 0;
  // Emptied before the lookup, so that both early returns below leave a terminated string; callers
  // such as the transfer line use the buffer without looking at the result.
  buffer[0] = '\0';
  const char* utf8 = FindUtf8(id);
  if (utf8 == nullptr) return 0;
  auto gbk = Utf8ToGbk(utf8);
  // A text that cannot be converted is treated like an unknown id: 0 and an empty buffer.
  if (!gbk) return 0;
  return static_cast<int>(CopyGbkTruncated(buffer, static_cast<size_t>(size), *gbk));
}

std::string LoadStringUtf8(unsigned id) {
  const char* utf8 = FindUtf8(id);
  // Building a std::string from null is undefined, so an unknown id is turned into an empty string
  // here. Unlike the GBK copy, the text is never cut.
  return utf8 != nullptr ? std::string(utf8) : std::string();
}
