-- Plays a DVD title to its end and says how far it got. libdvdnav reports the title's end
-- (DVDNAV_STOP) when the demuxer reads past it; the script then waits until playback
-- reaches what had been read by then, prints both times and quits, for the player would
-- otherwise start the disc over. Run with a small probe size, so that the demuxer has not
-- read the whole title before playback starts.
local target = nil
mp.enable_messages("trace")
mp.register_event("log-message", function(e)
  if target == nil and e.prefix == "dvdnav" and e.text:find("DVDNAV_STOP", 1, true) then
    target = mp.get_property_number("demuxer-cache-time")
    if target == nil then
      print("READ AHEAD: the title ended before playback began")
      mp.command("quit 2")
    end
  end
end)
mp.observe_property("time-pos", "number", function(_, t)
  if target ~= nil and t ~= nil and t >= target - 0.2 then
    print(string.format("PLAYED %.3f OF %.3f", t, target))
    mp.command("quit")
  end
end)
