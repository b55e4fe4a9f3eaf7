// SPDX-License-Identifier: MIT
/*
 * vodbridge: a string cipher, an encrypted-address fetch and a video-list
 * adapter behind five C functions.
 *
 * Conventions shared by every function:
 *  - Arguments are NUL-terminated byte strings, read up to the first NUL and
 *    taken as they are (no character-set check, no trimming). A NULL pointer
 *    reads as the empty string. The library only reads them: an argument is
 *    never modified, never released and not kept after the call returns, so
 *    passing a string that must not change (a literal, std::string::data())
 *    is safe. The parameters are plain `char*` for the sake of the fixed
 *    binary interface; C++ hosts can use vodbridge.hpp instead of casts.
 *  - Every reply is a fresh block from the C heap (malloc) holding the result
 *    bytes and one closing NUL. It is never NULL: an empty result is a block
 *    holding only the NUL. The caller owns the reply and must hand it back to
 *    free_ptr() exactly once. A result may itself contain NUL bytes (a fetched
 *    body, decrypted bytes); a C string reader then sees it cut at the first
 *    one.
 *  - Failures never show as NULL, an error code or an abnormal end of the
 *    process: they are told in the reply itself (see each function). Only when
 *    the heap cannot supply a reply block does the library print one line on
 *    standard error and abort().
 *  - Any thread may call any function, several at once. Calls are synchronous
 *    and run on the caller's thread; nothing needs to be called before the
 *    first call or after the last.
 */
#ifndef VODBRIDGE_H
#define VODBRIDGE_H

/* VODBRIDGE_VERSION_MAJOR, _MINOR, _PATCH, _STRING and _NUMBER. */
#include "vodbridge_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * VODBRIDGE_API is put in front of every declaration below. A host may define
 * it before including this header (for example as nothing, or to add
 * attributes of its own); by default it gives the functions default
 * visibility, which is what the library is built with.
 */
#ifndef VODBRIDGE_API
#if defined(__GNUC__)
#define VODBRIDGE_API __attribute__((visibility("default")))
#else
#define VODBRIDGE_API
#endif
#endif

/*
 * Every reply must reach free_ptr(), so ignoring one is a leak: compilers that
 * know the attribute warn about it. A host may define VODBRIDGE_NODISCARD
 * (as nothing, to silence the warning) before including this header.
 */
#ifndef VODBRIDGE_NODISCARD
#if defined(__has_attribute)
#if __has_attribute(warn_unused_result)
#define VODBRIDGE_NODISCARD __attribute__((warn_unused_result))
#endif
#endif
#endif
#ifndef VODBRIDGE_NODISCARD
#define VODBRIDGE_NODISCARD
#endif

/*
 * The key id tells two builds' passphrases apart without revealing them: the
 * first 8 bytes, as 16 lowercase hex digits, of the SHA-256 of the reply of
 * core_encrypt(VODBRIDGE_KEY_ID_PROBE). Any host can compute it.
 */
#define VODBRIDGE_KEY_ID_PROBE "vodbridge key id probe"

/*
 * Encrypts the text `cdata` with the library's built-in key.
 * Reply: Base64 cipher text (4 * ceil(16 * (floor(n / 16) + 1) / 3)
 * characters for a text of n bytes); the same text always gives the same
 * cipher text.
 */
VODBRIDGE_API VODBRIDGE_NODISCARD char* core_encrypt(char* cdata);

/*
 * Decrypts Base64 cipher text `cdata` made by core_encrypt() with the same
 * built-in key. Line feeds and carriage returns anywhere in it are skipped.
 * Reply: the plain text bytes, or the empty string if `cdata` is not such
 * cipher text.
 */
VODBRIDGE_API VODBRIDGE_NODISCARD char* core_decrypt(char* cdata);

/*
 * Decrypts the address `encurl` (as core_decrypt() does) and fetches it with
 * one HTTP GET, following redirects and inflating gzip bodies.
 * Reply: the body as it came, whatever the status code (an error page is a
 * successful fetch), or the empty string on any failure (undecryptable
 * address, unusable address, connection, TLS or redirect failure, a body that
 * breaks off). Blocks the calling thread for the duration of the transfer.
 */
VODBRIDGE_API VODBRIDGE_NODISCARD char* get_url(char* encurl);

/*
 * Asks the video-catalogue server at the encrypted base address `encurl` for
 * one page of its video list: the query "?ac=videolist&t=<c_t>&pg=<c_pg>
 * &h=<c_h>&ids=&wd=" is appended to the decrypted address as it stands.
 * Reply: always one compact JSON object with an integer "code" and a "msg":
 * code 1 with "page" and "data" on success; 1001 (request failed), 1002
 * (response could not be read) or 1003 (response is not a JSON object) on
 * failure. Blocks the calling thread for the duration of the transfer.
 */
VODBRIDGE_API VODBRIDGE_NODISCARD char* api_json(char* encurl, char* c_t, char* c_pg, char* c_h);

/*
 * Releases a reply of any function above. NULL is accepted and ignored.
 * Pass each reply once, and nothing else.
 */
VODBRIDGE_API void free_ptr(char* ptr);

#ifdef __cplusplus
}
#endif

#endif /* VODBRIDGE_H */
