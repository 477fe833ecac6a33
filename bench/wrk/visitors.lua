-- GET a random short link from the codes listed in $KURZO_CODES (one per line),
-- as a browser would: each request carries one of a few common user-agents
-- and referrers, so that a service classing visits does that work. With
-- KURZO_FORWARDED=1 each request also names a random client address in
-- X-Forwarded-For (many visitors behind one proxy); with KURZO_BODY set the
-- request is a form POST of that body to /unlock/CODE.
local paths = {}
local file = io.open(os.getenv("KURZO_CODES"), "r")
for line in file:lines() do
  paths[#paths + 1] = line
end
file:close()

local agents = {
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
  "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Mobile/15E148 Safari/604.1",
  "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36",
  "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Safari/605.1.15",
  "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
}
local referrers = {
  "https://www.google.com/",
  "https://news.example.org/item?id=42",
  "https://mail.example.net/",
}
local forwarded = os.getenv("KURZO_FORWARDED") == "1"
local body = os.getenv("KURZO_BODY")

request = function()
  local headers = {
    ["User-Agent"] = agents[math.random(#agents)],
    ["Referer"] = referrers[math.random(#referrers)],
  }
  if forwarded then
    headers["X-Forwarded-For"] = "10." .. math.random(0, 255) .. "." .. math.random(0, 255) .. "." .. math.random(1, 254)
  end
  local code = paths[math.random(#paths)]
  if body then
    headers["Content-Type"] = "application/x-www-form-urlencoded"
    return wrk.format("POST", "/unlock/" .. code, headers, body)
  end
  return wrk.format("GET", "/" .. code, headers)
end
