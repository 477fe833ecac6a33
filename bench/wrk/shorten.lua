-- A share request for a long link never sent before, so that every request stores one.
local counter = 0
local thread_id = 0
local key = os.getenv("KURZO_APP_KEY")
local tk = os.getenv("KURZO_G_TK")
local run = os.time()

setup = function(thread)
  thread_id = thread_id + 1
  thread:set("tid", thread_id)
end

request = function()
  counter = counter + 1
  local path = "/index.php?c=share&a=index&title=&url=https%3A%2F%2Fload.example%2F" ..
    run .. "%2F" .. tid .. "%2F" .. counter ..
    "&appkey=" .. key .. "&site=&pic=&g_tk=" .. tk
  return wrk.format("GET", path)
end
