#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/, one small file per case, from the same
cases the unit tests use. Run it again after changing a table; the files are committed."""
import pathlib
import plistlib
import shutil

HERE = pathlib.Path(__file__).resolve().parent
PREFIX = "https://halvix.com/app/video?"

READ_STRING = {
    "plain": b'"abc"',
    "empty": b'""',
    "utf8_and_raw_controls": '"\u00e9\u20ac\t\r\x01"'.encode(),
    "not_a_quote": b'x"abc"',
    "unterminated": b'"abc',
    "ends_after_backslash": b'"abc\\',
    "every_escape": b'"\\"\\\\\\/\\b\\f\\n\\r\\t"',
    "bad_escape_x": b'"\\x"',
    "bad_escape_upper_u": b'"\\U0041"',
    "u_ascii": b'"\\u0041"',
    "u_two_bytes": b'"\\u00e9\\u00E9"',
    "u_three_bytes": b'"\\u20ac"',
    "u_zero": b'"\\u0000"',
    "u_short": b'"\\u00"',
    "u_quote_inside": b'"\\u41"x"rest"',
    "u_no_digits": b'"\\uzzzz"',
    "u_strtoul_forms": b'"\\u 0x1\\u-001\\u+7f\\u0X1f"',
    "surrogates": b'"\\ud83d\\ude00"',
    "trailing_bytes": b'"a"} garbage \\',
}

FIELD = {  # first byte: key length; then the key; then the line
    "member": b'\x03cmd{"cmd":"play"}',
    "spaces_before_value": b'\x03cmd{"cmd":   "play"}',
    "tab_before_value": b'\x03cmd{"cmd":\t"play"}',
    "bytes_before_colon": b'\x03cmd{"cmd" xyz :"play"}',
    "number_value": b'\x01v{"v":40}',
    "twice": b'\x03cmd{"cmd":"play","cmd":"pause"}',
    "key_as_earlier_value": b'\x03url{"x":"url","y":"value"}',
    "key_last_no_colon": b'\x03cmd{"a":1,"cmd"',
    "escaped_value": b'\x03cmd{"cmd":"p\\u006cay \\"q\\""}',
    "empty_key": b'\x00{"":"empty"}',
}

VOLUME = {
    "typical": b'{"cmd":"volume","v":40}',
    "zero": b'{"cmd":"volume","v":0}',
    "hundred": b'{"cmd":"volume","v":100}',
    "minus_one": b'{"cmd":"volume","v":-1}',
    "minus_zero": b'{"cmd":"volume","v":-0}',
    "plus": b'{"cmd":"volume","v":+7}',
    "string": b'{"cmd":"volume","v":"40"}',
    "null": b'{"cmd":"volume","v":null}',
    "fraction": b'{"cmd":"volume","v":40.9}',
    "exponent": b'{"cmd":"volume","v":4e1}',
    "tab": b'{"cmd":"volume","v":\t40}',
    "huge": b'{"cmd":"volume","v":99999999999999999999}',
    "huge_negative": b'{"cmd":"volume","v":-99999999999999999999}',
    "int64_min": b'{"cmd":"volume","v":-9223372036854775808}',
    "v_as_earlier_value": b'{"cmd":"volume","x":"v","v":40}',
    "zero_byte": b'{"cmd":"volume","v":4\x000}',
}

COMMAND = {
    "close": b'{"cmd":"close"}',
    "focus": b'{"cmd":"focus"}',
    "play": b'{"cmd":"play"}',
    "pause": b'{"cmd":"pause"}',
    "exitfull": b'{"cmd":"exitfull"}',
    "volume": b'{"cmd":"volume","v":40}',
    "volume_out_of_range": b'{"cmd":"volume","v":101}',
    "navigate": b'{"cmd":"navigate","url":"' + PREFIX.encode() + b'id=2"}',
    "navigate_refused": b'{"cmd":"navigate","url":"https://example.com/app/video?id=2"}',
    "navigate_escaped_slashes": b'{"cmd":"navigate","url":"https:\\/\\/halvix.com\\/app\\/video?id=2"}',
    "navigate_zero_byte": b'{"cmd":"navigate","url":"' + PREFIX.encode() + b'a\\u0000b"}',
    "navigate_no_url": b'{"cmd":"navigate"}',
    "upper_case": b'{"cmd":"PLAY"}',
    "escaped_name": b'{"cmd":"\\u0070lay"}',
    "trailing_cr": b'{"cmd":"play"}\r',
    "empty": b"",
    "no_cmd": b'{"v":40}',
    "max_length": (b'{"cmd":"play","pad":"' + b"x" * 1024)[:1022] + b'"}',
}

PAGE_LINE = {
    "empty": b"",
    "json_text": b'{"t":"selftest","ok":true}',
    "two_char_escapes": b'a\tb\nc\rd"e\\f',
    "six_char_escapes": b"\x08\x0c\x01\x1f",
    "slash_and_utf8": "a/b \u00e9\u20ac\U0001F600".encode(),
    "zero_byte": b"before\x00after",
    "invalid_utf8": b"\xff\xc0\x80\xed\xa0\x80",
    "encoded_1004": b"a" * 1004,
    "encoded_1005": b"a" * 1005,
    "controls_1004": b"\x01" * 167 + b"aa",
}

INFO_PLIST = {
    "xml_usage": plistlib.dumps({"NSLocationUsageDescription": "Find cinemas near you"}),
    "xml_when_in_use": plistlib.dumps({"NSLocationWhenInUseUsageDescription": "x",
                                        "CFBundleIdentifier": "com.halvix.Desktop"}),
    "binary": plistlib.dumps({"NSLocationUsageDescription": "x", "n": 1, "a": [True, b"\0"]},
                             fmt=plistlib.FMT_BINARY),
    "not_a_string": plistlib.dumps({"NSLocationUsageDescription": 7, "CFBundleIdentifier": ["x"]}),
    "empty_dict": plistlib.dumps({}),
    "array_root": plistlib.dumps(["NSLocationUsageDescription"]),
    # A raw zero byte inside a string value: libplist keeps it, so the value's length and its
    # C-string length differ (plist_get_string_val asserts on exactly that).
    "string_with_zero_byte": plistlib.dumps({"CFBundleIdentifier": "com.halvixZDesktop",
                                             "NSLocationUsageDescription": "aZb"}).replace(b"Z", b"\0"),
    "empty_file": b"",
    "garbage": b"<plist><dict><key>NSLocationUsageDescription</key>",
}


def main():
    for target, cases in [("read_string", READ_STRING), ("field", FIELD), ("volume", VOLUME),
                          ("command", COMMAND), ("page_line", PAGE_LINE),
                          ("info_plist", INFO_PLIST)]:
        folder = HERE / "corpus" / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for label, data in cases.items():
            (folder / label).write_bytes(data)


if __name__ == "__main__":
    main()
