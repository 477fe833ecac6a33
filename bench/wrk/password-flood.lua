-- Wrong passwords against one link (POST /unlock/floodedlink) and one account
-- (POST /login, name "flooded"), in turns, each request from one of 64 client
-- addresses in X-Forwarded-For (the service runs with --trust-forwarded-for).
-- KURZO_FORM_COOKIE and KURZO_CSRF are a sign-in form's cookie and token.
local cookie = "kurzo_form=" .. os.getenv("KURZO_FORM_COOKIE")
local csrf = os.getenv("KURZO_CSRF")
local n = 0

request = function()
  n = n + 1
  local headers = {
    ["Content-Type"] = "application/x-www-form-urlencoded",
    ["X-Forwarded-For"] = "10.77.0." .. math.random(0, 63),
  }
  local wrong = "password=wrong-guess-" .. n
  if n % 2 == 0 then
    return wrk.format("POST", "/unlock/floodedlink", headers, wrong)
  end
  headers["Cookie"] = cookie
  return wrk.format("POST", "/login", headers, "csrf=" .. csrf .. "&name=flooded&" .. wrong)
end
