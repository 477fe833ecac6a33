-- GET a random short link from the codes listed in $KURZO_CODES (one per line);
-- with KURZO_CLOSE=1 every request asks for "Connection: close".
local paths = {}
local file = io.open(os.getenv("KURZO_CODES"), "r")
for line in file:lines() do
  paths[#paths + 1] = "/" .. line
end
file:close()
local headers = nil
if os.getenv("KURZO_CLOSE") == "1" then
  headers = { ["Connection"] = "close" }
end

request = function()
  return wrk.format("GET", paths[math.random(#paths)], headers)
end
