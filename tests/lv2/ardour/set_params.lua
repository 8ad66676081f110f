-- ardour7-lua set_params.lua DIR NAME INDEX=VALUE...
-- Opens the session NAME in DIR, sets controls of the first plug-in of the
-- track "Dist" (by their index among its control inputs), reads each back,
-- and saves.
local dir, name = arg[1], arg[2]
assert(dir and name and arg[3], "usage: set_params.lua DIR NAME INDEX=VALUE...")

ARDOUR.config():set_hide_dummy_backend(false)
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
assert(AudioEngine:start(false) == 0, "the dummy backend does not start")

local s = load_session(dir, name)
assert(s, "cannot open the session " .. dir)
local route = s:route_by_name("Dist")
assert(not route:isnil(), "the session has no track Dist")
local p = route:nth_plugin(0)
assert(not p:isnil(), "the track Dist has no plug-in")
for i = 3, #arg do
  local index, value = arg[i]:match("^(%d+)=(.+)$")
  index, value = tonumber(index), tonumber(value)
  assert(index and value, "want INDEX=VALUE, not " .. arg[i])
  assert(ARDOUR.LuaAPI.set_processor_param(p, index, value), "cannot set control " .. index)
  local got = ARDOUR.LuaAPI.get_processor_param(p, index, true)
  assert(math.abs(got - value) < 1e-6, "control " .. index .. " reads " .. tostring(got))
end

assert(s:save_state("", false, false, false, false, false) == 0, "cannot save the session")
close_session()
