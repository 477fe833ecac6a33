-- GET a random short link from the codes listed in $KURZO_CODES (one per line).
local paths = {}
local file = io.open(os.getenv("KURZO_CODES"), "r")
for line in file:lines() do
  paths[#paths + 1] = "/" .. line
end
file:close()

request = function()
  return wrk.format("GET", paths[math.random(#paths)])
end
