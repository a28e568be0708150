#pragma once

#include <string>

// Ids of the string table.
enum StringId : unsigned {
  IDS_NEWS_URL = 1,
  IDS_UPDATE_LIST_URL = 2,
  IDS_GAME_LIST_URL = 3,
  IDS_CONFIRM_STOP = 100,
  IDS_TOO_MANY_SERVERS = 101,
  IDS_INIT_FAILED = 102,
  IDS_DISCONNECTED = 104,
  // The download folder is a symbolic link: the run writes and removes nothing through it.
  IDS_TEMP_IS_LINK = 105,
  // Signed updates: the refusal ("%s" the file, "%s" the reason) and its reasons; the game's and
  // the rollback's take a "%s" of their own (the game it was signed for, the server).
  IDS_SIGNATURE_REFUSED = 110,
  IDS_REASON_NO_SIGNATURE = 111,
  IDS_REASON_TOO_LARGE = 112,
  IDS_REASON_MALFORMED = 113,
  IDS_REASON_UNKNOWN_KEY = 114,
  IDS_REASON_BAD_SIGNATURE = 115,
  IDS_REASON_WRONG_FILE = 116,
  IDS_REASON_HASH_MISMATCH = 117,
  IDS_REASON_EXPIRED = 118,
  IDS_REASON_ROLLBACK = 119,
  IDS_REASON_OTHER_GAME = 120,
  IDS_REASON_NO_GAME = 121,
  IDS_CHOOSE_UPDATE_SERVER = 200,
  IDS_CHOOSE_REGION = 201,
  IDS_CHOOSE_GAME_SERVER = 202,
  IDS_TITLE = 300,
  IDS_OPTIONS_TITLE = 301,
  IDS_OK = 400,
  IDS_EXIT = 401,
  IDS_NEXT = 402,
  IDS_3D_HIGH = 403,
  IDS_2D_LOW = 404,
  IDS_BACK = 405,
  IDS_OPTIONS = 406,
  IDS_FULLSCREEN = 407,
  IDS_WINDOWED = 408,
  IDS_3D_MEDIUM = 409,
  IDS_FILE_NAME = 500,
  IDS_MACHINE_CONFIG = 501,
  IDS_DISPLAY_MODE = 502,
  // The buttons of message boxes (OK is IDS_OK), whatever the desktop's language.
  IDS_BOX_CANCEL = 410,
  IDS_BOX_YES = 411,
  IDS_BOX_NO = 412,
  // Summaries of network failures, one for each kind; the technical detail follows them.
  IDS_NET_TIMEOUT = 600,
  IDS_NET_INVALID_URL = 601,
  IDS_NET_NAME_NOT_RESOLVED = 602,
  IDS_NET_CANNOT_CONNECT = 603,
  IDS_NET_CONNECTION_ABORTED = 604,
  IDS_NET_CONNECTION_RESET = 605,
  IDS_NET_SECURITY_FAILURE = 606,
  IDS_NET_INVALID_RESPONSE = 607,
  IDS_NET_REDIRECT_FAILED = 608,
  IDS_NET_FAILED = 609,
  // An error page where the update list was asked for; the server's status line follows.
  IDS_MANIFEST_REFUSED = 610,
  // The post-update program's boxes: what kept the new client from its place.
  IDS_SELF_UPDATE_NO_NEW_PATCHER = 900,
  IDS_SELF_UPDATE_NOT_A_FILE = 901,
  IDS_SELF_UPDATE_CLIENT_RUNNING = 902,
  IDS_SELF_UPDATE_FAILED = 903,
  IDS_SELF_UPDATE_START_FAILED = 904,
  // The disk too full for the run ("%s" needed, "%s" free), before anything is written.
  IDS_NO_ROOM = 630,
  // A write the file system refused: "%s" the folder, "%s" the cause, "%s" the file.
  IDS_WRITE_REFUSED = 631,
  IDS_REFUSAL_NO_SPACE = 632,
  IDS_REFUSAL_READ_ONLY = 633,
  IDS_REFUSAL_NO_PERMISSION = 634,
  IDS_REFUSAL_QUOTA = 635,
  // The entries a run gave up, told before the login program starts: the heading, a line for
  // each ("%s" the file, "%s" the reason), the count of those not listed, and the reasons.
  IDS_GAVE_UP = 636,
  IDS_GAVE_UP_LINE = 637,
  IDS_GAVE_UP_MORE = 638,
  IDS_GAVE_UP_RETRIES = 639,
  IDS_GAVE_UP_BROKEN = 640,
  IDS_GAVE_UP_NOT_RETRIED = 641,
  IDS_GAVE_UP_WRITE_REFUSED = 642,
  IDS_GAVE_UP_NO_ROOM = 643,
  // The progress dialog's line of bytes, rate and time left ("%s" a size), and its durations.
  IDS_TRANSFER_DONE_OF = 650,
  IDS_TRANSFER_DONE = 651,
  IDS_TRANSFER_RATE = 652,
  IDS_TRANSFER_LEFT = 653,
  IDS_TIME_HOURS_MINUTES = 654,
  IDS_TIME_MINUTES_SECONDS = 655,
  IDS_TIME_SECONDS = 656,
  // The options dialog's rate cap and repair.
  IDS_RATE_GROUP = 657,
  IDS_RATE_NONE = 658,
  IDS_RATE_KB = 659,
  IDS_RATE_MB = 660,
  IDS_REPAIR = 661,
  IDS_RATE_INVALID = 662,
  // The command line: a wrong option ("%s" the option), and what --help prints.
  IDS_BAD_OPTION = 663,
  IDS_USAGE = 664,
  // The news pane's own page when the news cannot be loaded.
  IDS_NEWS_UNAVAILABLE = 665,
};

// Copies text `id` as GBK bytes into `buffer` of `size` bytes: at most size - 1 bytes, never
// half a two-byte character, always NUL-terminated when size > 0. Returns the number of bytes
// stored; 0 (and an empty buffer) for an unknown id.
int LoadStringText(unsigned id, char* buffer, int size);

// The same text as UTF-8, for the edges that show it.
std::string LoadStringUtf8(unsigned id);
