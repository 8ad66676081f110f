-- ardour7-lua add_plugin.lua DIR NAME URI LEVEL
-- Opens the session NAME in DIR, puts the LV2 plug-in URI first in the track
-- "Dist" (ahead of its fader) with its first control at LEVEL, and saves.
local dir, name, uri, level = arg[1], arg[2], arg[3], tonumber(arg[4])
assert(dir and name and uri and level, "usage: add_plugin.lua DIR NAME URI LEVEL")

ARDOUR.config():set_hide_dummy_backend(false)
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
assert(AudioEngine:start(false) == 0, "the dummy backend does not start")

local s = load_session(dir, name)
assert(s, "cannot open the session " .. dir)
local route = s:route_by_name("Dist")
assert(not route:isnil(), "the session has no track Dist")

local p = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "Ardour finds no LV2 plug-in " .. uri .. " (LV2_PATH=" ..
       tostring(os.getenv("LV2_PATH")) .. ")")
assert(route:add_processor_by_index(p, 0, nil, true) == 0, "cannot add " .. uri .. " to Dist")
assert(ARDOUR.LuaAPI.set_processor_param(p, 0, level), "cannot set the plug-in's control")
local value = ARDOUR.LuaAPI.get_processor_param(p, 0, true)
assert(math.abs(value - level) < 1e-6, "the plug-in's control reads " .. tostring(value))

assert(s:save_state("", false, false, false, false, false) == 0, "cannot save the session")
close_session()
