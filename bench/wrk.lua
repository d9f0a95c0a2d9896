-- wrk script of the benchmark scripts: wrk ... -s wrk.lua URL [-- PATHS_FILE]
-- With PATHS_FILE, each request is GET of one of its lines (paths), chosen at random; without it, the URL.
-- At the end one line: "WRKRESULT requests_per_second p99_microseconds errors".

local paths = nil

function init(args)
  if args[1] == nil then return end
  paths = {}
  for line in io.lines(args[1]) do
    if #line > 0 then paths[#paths + 1] = wrk.format("GET", line) end
  end
  local count, random = #paths, math.random
  math.randomseed(os.time() + math.floor(os.clock() * 1e6))
  -- Defined only here, so that a run without paths keeps wrk's single pre-built request.
  request = function() return paths[random(count)] end
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("WRKRESULT %.1f %d %d\n", summary.requests / (summary.duration / 1e6),
    latency:percentile(99), e.connect + e.read + e.write + e.status + e.timeout))
end
