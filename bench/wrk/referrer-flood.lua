-- GET one short link ($KURZO_CODE) over and over, each request from a
-- browser's user-agent but with a Referer of a host never sent before: what a
-- client making up referrers sends to grow a link's statistics.
local code = os.getenv("KURZO_CODE")
local agent = "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0"
local n = 0

setup = function(thread)
  thread:set("seed", math.random(1, 1000000))
end

request = function()
  n = n + 1
  local host = "r" .. (seed or 0) .. "-" .. n .. "-" .. math.random(1, 1000000000) .. ".example"
  return wrk.format("GET", "/" .. code, { ["User-Agent"] = agent, ["Referer"] = "https://" .. host .. "/page" })
end
