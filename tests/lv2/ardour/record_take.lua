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
-- The take becomes its region, and the session's range, a little after the
-- stop; the range is set once every region of the capture is in. Under load
-- Ardour now and then starts a second capture pass as the stop meets a
-- capture cycle, and that pass records nothing: the take then comes back as
-- its region and an empty one after it. Empty regions are removed; the take
-- must be the one region with frames.
local track = tracks:front()
local playlist = track:playlist()
local function regions()
  local list = {}
  for r in playlist:region_list():iter() do list[#list + 1] = r end
  return list
end
local function describe()
  local parts = {}
  for _, r in ipairs(regions()) do
    parts[#parts + 1] = string.format("%s at %d, %d frames", r:name(), r:position():samples(), r:length():samples())
  end
  return string.format("%d region(s)%s%s, session end %d", #parts, #parts > 0 and ": " or "",
                       table.concat(parts, "; "), s:current_end_sample())
end
local function withFrames()
  local n = 0
  for _, r in ipairs(regions()) do
    if r:length():samples() > 0 then n = n + 1 end
  end
  return n
end
assert(wait_for(function() return withFrames() >= 1 and s:current_end_sample() >= frames end, 60),
       "the take did not become a region: " .. describe())
local empty = 0
for _, r in ipairs(regions()) do
  if r:length():samples() == 0 then
    playlist:remove_region(r)
    empty = empty + 1
  end
end
if empty > 0 then
  print(string.format("record_take.lua: removed %d empty region(s) that a capture pass begun at the stop left", empty))
end
assert(#regions() == 1, "the take should be one region: " .. describe())

assert(s:save_state("", false, false, false, false, false) == 0, "cannot save the session")
close_session()
