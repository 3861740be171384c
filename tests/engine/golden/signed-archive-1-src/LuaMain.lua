-- The main module of the golden signed archive: what its readers load.
local rules = require("game.rules")
MainValue = { rules = rules, greeting = "signed by an earlier host" }
