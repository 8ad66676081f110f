-- ardour7-lua load_presets.lua DIR NAME URI LABEL...
-- Creates the session NAME in DIR (48 kHz, the dummy backend) with one
-- stereo track "Dist", puts the LV2 plug-in URI on it, and loads each preset
-- LABEL as Ardour's preset list does; after each it prints one line,
-- "preset LABEL V0 V1 ...", the value of each of the plug-in's parameters
-- by index (its control ports in port order, the latency output among
-- them, then what else Ardour counts).
local dir, name, uri = arg[1], arg[2], arg[3]
assert(dir and name and uri and arg[4], "usage: load_presets.lua DIR NAME URI LABEL...")

ARDOUR.config():set_hide_dummy_backend(false)
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
assert(AudioEngine:start(false) == 0, "the dummy backend does not start")

local s = create_session(dir, name, 48000)
assert(s, "cannot create the session " .. dir)
local tracks = s:new_audio_track(2, 2, nil, 1, "Dist", -1, ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "cannot add the track")
local route = s:route_by_name("Dist")
local p = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "Ardour finds no LV2 plug-in " .. uri .. " (LV2_PATH=" ..
       tostring(os.getenv("LV2_PATH")) .. ")")
assert(route:add_processor_by_index(p, 0, nil, true) == 0, "cannot add " .. uri .. " to Dist")
local plugin = p:to_insert():plugin(0)
local ports = plugin:parameter_count()

for i = 4, #arg do
  local preset = plugin:preset_by_label(arg[i])
  assert(preset, "Ardour lists no preset " .. arg[i])
  assert(plugin:load_preset(preset), "Ardour cannot load the preset " .. arg[i])
  local values = {}
  for k = 0, ports - 1 do values[#values + 1] = string.format("%.9g", ARDOUR.LuaAPI.get_processor_param(p, k, true)) end
  print("preset " .. arg[i] .. " " .. table.concat(values, " "))
end
close_session()
