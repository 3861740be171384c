-- CoreHelper as scripts use it.
local function eq(a, b, what)
  if a ~= b then error(string.format("%s: expected %q, got %q", what, tostring(b), tostring(a)), 2) end
end

local root = CoreHelper.CombinePath({ Application.PersistentDataDir, "t" })
eq(CoreHelper.CombinePath({ "a", "/b", "c" }), "/b/c", "an absolute part restarts the join")

-- Bytes go through files unchanged, zero bytes included.
local blob = "a\0b\255" .. string.rep("x", 1000)
local file = CoreHelper.CombinePath({ root, "deep", "blob.bin" })
CoreHelper.WriteBytesToFile(file, blob)
eq(CoreHelper.ReadBytesToFile(file), blob, "bytes round trip")
eq(CoreHelper.FileExist(file), true, "written file exists")
eq(CoreHelper.GetFileMD5(file), CoreHelper.MD5Buf(blob), "file digest")
eq(CoreHelper.GetFileMD5(file .. ".none"), nil, "digest of a missing file")

-- A copy onto an existing file is a catchable error, and the file keeps its content.
local ok, err = pcall(CoreHelper.CopyFile, file, file)
eq(ok, false, "copy onto itself fails")
eq(type(err), "string", "with a message")
eq(CoreHelper.ReadBytesToFile(file), blob, "unchanged after the failed copy")

CoreHelper.MoveFile(file, CoreHelper.CombinePath({ root, "moved.bin" }))
eq(CoreHelper.FileExist(file), false, "moved away")
CoreHelper.DeleteDirectory(root)
eq(CoreHelper.FileExist(CoreHelper.CombinePath({ root, "moved.bin" })), false, "wiped")

eq(CoreHelper.MD5String(""), "d41d8cd98f00b204e9800998ecf8427e", "empty digest")
eq(CoreHelper.EncodeBase64("hello"), "aGVsbG8=", "base64")
eq(CoreHelper.ByteToString("ok\255"), "ok\239\191\189", "invalid UTF-8 becomes U+FFFD")
eq(CoreHelper.RegexMatch("a\nb", "^b$", true), true, "multi-line")
eq(CoreHelper.RegexMatch("a\nb", "^b$", false), false, "single-line")
eq(CoreHelper.RegexMatch("x", "(", false), false, "an invalid pattern is no match")
eq(CoreHelper.Version, os.getenv("EH_EXPECTED_VERSION"), "version")
eq(CoreHelper.platform, "android", "platform")

eq(CoreHelper.GetPlayerPrefsString("never"), "", "absent preference")
CoreHelper.SetPlayerPrefsString("k", "v")
eq(CoreHelper.GetPlayerPrefsString("k"), "v", "stored preference")
CoreHelper.ClearAllPlayerPrefs()
eq(CoreHelper.GetPlayerPrefsString("k"), "", "cleared")

local t = CoreHelper.ToStringArray({ "x", "y" })
eq(#t, 2, "string array")
eq(CoreHelper.CurrentUnixTime > 1.6e12, true, "unix time in milliseconds")

-- The desktop's platform services, as `emberhost script` installs them.
eq(CoreHelper.DeviceModel, "Desktop", "the desktop device model")
CoreHelper.CopyToClipboard("restore-code")
