-- ardour7-lua record_take.lua DIR NAME FRAMES
-- Creates the session NAME in DIR (48 kHz, the dummy backend) with one
-- stereo track "Dist" and records a take of at least FRAMES frames on it from
-- the backend's generator. Which audio the take holds does not matter: the
-- caller replaces its files with the audio under test.
local dir, name, frames = arg[1], arg[2], tonumber(arg[3])
assert(dir and name and frames, "usage: record_take.lua DIR NAME FRAMES")

-- Waits up to `seconds` for `done()`; false if it never came true.
local function wait_for(done, seconds)
  for _ = 1, seconds * 100 do
    if done() then return true end
    ARDOUR.LuaAPI.usleep(10000)
  end
  return done()
end

ARDOUR.config():set_hide_dummy_backend(false)
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
assert(AudioEngine:start(false) == 0, "the dummy backend does not start")

local s = create_session(dir, name, 48000)
assert(s, "cannot create the session " .. dir)
local tracks = s:new_audio_track(2, 2, nil, 1, "Dist", -1, ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "cannot add the track")
for t in tracks:iter() do
  local rec = t:rec_enable_control()
  rec:set_value(1, PBD.GroupControlDisposition.NoGroup)
  assert(wait_for(function() return rec:get_value() == 1 end, 60), "the track does not arm")
end

s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
assert(wait_for(function() return s:transport_rolling() end, 60), "the transport does not roll")
assert(wait_for(function() return s:transport_sample() >= frames end, 120),
       "the transport stopped short of " .. frames .. " frames")
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
assert(wait_for(function() return not s:transport_rolling() end, 60), "the transport does not stop")
-- The take becomes a region, and the session's range, a little after the stop.
local track = tracks:front()
assert(wait_for(function()
  return track:playlist():region_list():size() == 1 and s:current_end_sample() >= frames
end, 60), "the take did not become a region")

assert(s:save_state("", false, false, false, false, false) == 0, "cannot save the session")
close_session()
