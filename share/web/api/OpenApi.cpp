// The API's OpenAPI 3.1 description, served at /api/v1/openapi.json. The
// API tests validate it and check every answer they get against it.

#include "web/api/OpenApi.h"

#include "web/reply/ApiError.h"

namespace KurzoShare::Web {
namespace {

// The whole OpenAPI 3.1 document, served byte for byte as the body, so any edit must still parse
// as JSON and must still describe the answers the routes give, since the API tests check each
// answer against it. It is a raw literal with the delimiter json: only the sequence )json" ends
// it, so parentheses, quotes and backslashes inside pass through untouched. For example, the
// source text \"|\" in the tags description reaches the client as those six bytes, which a JSON
// reader turns into "|". Error codes named here, such as link_not_found or domain_fixed, have to
// fit the Error schema's pattern ^[a-z_]+$, and its status has to lie between 400 and 599.
constexpr std::string_view Description = R"json({
  "openapi": "3.1.0",
  "info": {
    "title": "Kurzo short links",
    "version": "1",
    "description": "Make, read, edit, list, delete, export and import short links, and have their changes and visits sent to webhooks. Writes, lists, exports and imports need a bearer key: an account's key (kurzo-share key create ACCOUNT), which sees and changes its own links only, or the token of --api-token-file, an admin's, which sees and changes every link (exports and imports are an admin's). Another account's link is answered 404 link_not_found, as a link that is not there. An account's key may be held to some scopes (links:read for links and their statistics, links:create, links:edit for changes and deletes, admin for an admin's powers, metrics), to one domain and to an end (kurzo-share key create ACCOUNT --scope ... --domain ... --expires ...); each operation's security names the scope it needs. A key without it is answered 403 scope_missing with the scope named in scope; a key held to one domain acting on another, 403 domain_not_allowed; a key past its end, 401 as an unknown key. Every error is {error, status, code}: error is for a person (Chinese), code is stable for programs."
  },
  "servers": [{"url": "/"}],
  "components": {
    "securitySchemes": {
      "bearer": {"type": "http", "scheme": "bearer", "description": "An account's API key (kzk_...), or the service's API token (every scope). The names in an operation's security are the key scopes it needs: links:read, links:create, links:edit, admin (metrics is a scope too)."}
    },
    "parameters": {
      "code": {"name": "code", "in": "path", "required": true, "schema": {"type": "string", "pattern": "^[A-Za-z0-9_-]+$"}},
      "linkDomain": {"name": "domain", "in": "query", "schema": {"type": "string", "maxLength": 256}, "description": "The host name the link is on; without it the default domain. The same code on two domains is two links. Unknown: 422 unknown_domain."}
    },
    "schemas": {
      "Error": {
        "type": "object",
        "required": ["error", "status", "code"],
        "additionalProperties": false,
        "properties": {
          "error": {"type": "string"},
          "status": {"type": "integer", "minimum": 400, "maximum": 599},
          "code": {"type": "string", "pattern": "^[a-z_]+$"},
          "scope": {"$ref": "#/components/schemas/Scope", "description": "With scope_missing: the scope the key lacks."}
        }
      },
      "Scope": {"enum": ["links:read", "links:create", "links:edit", "admin", "metrics"]},
      "Webhook": {
        "type": "object",
        "required": ["id", "url", "events", "owner", "createdAt", "paused", "pausedAt", "failingSince"],
        "additionalProperties": false,
        "description": "An endpoint the service sends events to, as Standard Webhooks: a JSON POST {type, timestamp, data} with webhook-id, webhook-timestamp and webhook-signature (v1, and the base64 HMAC-SHA256 of id.timestamp.body under the secret's decoded bytes).",
        "properties": {
          "id": {"type": "integer", "minimum": 1},
          "url": {"type": "string"},
          "events": {"type": "array", "items": {"enum": ["link.created", "link.updated", "link.deleted", "link.visited"]}, "minItems": 1},
          "owner": {"type": ["integer", "null"], "description": "The account whose links it hears of; null: every link (an admin's)."},
          "createdAt": {"type": "integer", "description": "Unix seconds."},
          "paused": {"type": "boolean", "description": "Every delivery failed for --webhook-pause-after: nothing is sent until it is resumed."},
          "pausedAt": {"type": ["integer", "null"], "description": "Unix milliseconds."},
          "failingSince": {"type": ["integer", "null"], "description": "Unix milliseconds since which every delivery failed."},
          "secret": {"type": "string", "pattern": "^whsec_", "description": "Only in the answer to POST: shown this once."}
        }
      },
      "NewWebhook": {
        "type": "object",
        "required": ["url", "events"],
        "properties": {
          "url": {"type": "string", "description": "https:// (http:// too with --webhook-allow-private)."},
          "events": {"type": "array", "items": {"enum": ["link.created", "link.updated", "link.deleted", "link.visited"]}, "minItems": 1}
        }
      },
      "WebhookList": {
        "type": "object", "required": ["items"], "additionalProperties": false,
        "properties": {"items": {"type": "array", "items": {"$ref": "#/components/schemas/Webhook"}}}
      },
      "Delivery": {
        "type": "object",
        "required": ["id", "eventId", "type", "state", "attempts", "nextAt", "lastAt", "lastStatus", "answer", "error"],
        "additionalProperties": false,
        "properties": {
          "id": {"type": "integer", "minimum": 1},
          "eventId": {"type": "string", "description": "The webhook-id header: the same for every try and redelivery."},
          "type": {"enum": ["link.created", "link.updated", "link.deleted", "link.visited"]},
          "state": {"enum": ["pending", "delivered", "failed"]},
          "attempts": {"type": "integer", "minimum": 0},
          "nextAt": {"type": ["integer", "null"], "description": "Unix milliseconds of the next try, while pending."},
          "lastAt": {"type": ["integer", "null"]},
          "lastStatus": {"type": ["integer", "null"], "description": "The receiver's HTTP status; null: no answer."},
          "answer": {"type": "string", "description": "The first bytes of the receiver's answer."},
          "error": {"type": "string", "description": "Why the last try failed; empty when it did not."}
        }
      },
      "DeliveryLog": {
        "type": "object", "required": ["items", "nextBefore"], "additionalProperties": false,
        "properties": {
          "items": {"type": "array", "items": {"$ref": "#/components/schemas/Delivery"}},
          "nextBefore": {"type": ["integer", "null"], "description": "The before= of the next page; null on the last."}
        }
      },
      "Redelivery": {
        "type": "object", "required": ["id", "state"], "additionalProperties": false,
        "properties": {"id": {"type": "integer"}, "state": {"const": "pending"}}
      },
      "Link": {
        "type": "object",
        "required": ["code", "shortUrl", "createdAt", "passwordProtected", "publicStats", "domain"],
        "additionalProperties": false,
        "description": "Its owner, an admin and the token see every field. Anyone else sees the rest only: longUrl unless a password guards the link, visits when publicStats is true, and no rules.",
        "properties": {
          "code": {"type": "string"},
          "shortUrl": {"type": "string"},
          "longUrl": {"type": "string"},
          "createdAt": {"type": "string", "format": "date-time"},
          "visits": {"type": "integer", "minimum": 0},
          "tags": {"type": "array", "items": {"type": "string", "minLength": 1, "maxLength": 64}, "maxItems": 20},
          "expiresAt": {"type": ["string", "null"], "format": "date-time"},
          "maxVisits": {"type": ["integer", "null"], "minimum": 1, "maximum": 1000000000},
          "passwordProtected": {"type": "boolean"},
          "redirectStatus": {"enum": [301, 302, 307, 308]},
          "forwardQuery": {"type": "boolean"},
          "domain": {"type": "string", "description": "The host name the link is on (one of the service's --domain names)."},
          "gone": {"enum": [null, "expired", "visitLimit"], "description": "Why the link answers 410 Gone, or null while it redirects."},
          "publicStats": {"type": "boolean", "description": "Its visit statistics are shown to everyone (the preview, GET .../visits), not only to its owner and admins."},
          "rules": {"$ref": "#/components/schemas/RedirectRules"},
          "split": {"$ref": "#/components/schemas/SplitTargets"},
          "title": {"type": ["string", "null"], "maxLength": 300, "description": "The target page's title, fetched in the background with --fetch-titles or set by hand; null while unknown. Shown with longUrl only."},
          "description": {"type": ["string", "null"], "maxLength": 500, "description": "The target page's description, as title."},
          "created": {"type": "boolean", "description": "Only in the answer to POST: false when the long link already had this code."}
        }
      },
      "OrphanDays": {
        "type": "object", "required": ["total", "days"], "additionalProperties": false,
        "properties": {
          "total": {"type": "integer", "minimum": 0},
          "days": {"type": "array", "items": {"type": "object", "required": ["day", "visits"], "additionalProperties": false,
                   "properties": {"day": {"type": "string", "format": "date"}, "visits": {"type": "integer", "minimum": 1}}}}
        }
      },
      "OrphanVisits": {
        "type": "object", "required": ["from", "to", "domains"], "additionalProperties": false,
        "properties": {
          "from": {"type": "string", "format": "date"},
          "to": {"type": "string", "format": "date"},
          "domains": {"type": "array", "items": {"type": "object", "required": ["domain", "bare", "unknownCode"], "additionalProperties": false,
                      "properties": {"domain": {"type": "string"}, "bare": {"$ref": "#/components/schemas/OrphanDays"},
                                     "unknownCode": {"$ref": "#/components/schemas/OrphanDays"}}}}
        }
      },
      "LinkFields": {
        "type": "object",
        "properties": {
          "url": {"type": "string", "description": "The target: http or https, at most 8 KiB."},
          "tags": {"type": "array", "items": {"type": "string", "minLength": 1, "maxLength": 64, "pattern": "^[^|]*$"},
                   "maxItems": 20, "description": "At most 64 bytes each, without control characters or \"|\"."},
          "expiresAt": {"type": ["string", "null"], "format": "date-time", "description": "ISO 8601 with a zone; in the future, within 100 years."},
          "maxVisits": {"type": ["integer", "null"], "minimum": 1, "maximum": 1000000000},
          "password": {"type": ["string", "null"], "minLength": 8, "maxLength": 256, "writeOnly": true},
          "redirectStatus": {"enum": [301, 302, 307, 308]},
          "forwardQuery": {"type": "boolean"},
          "publicStats": {"type": "boolean", "description": "Show the visit statistics to everyone; false by default."},
          "domain": {"type": "string", "description": "One of the service's host names (case does not matter); unknown: 422 unknown_domain. Only when made; an edit of it is refused (422 domain_fixed)."},
          "rules": {"oneOf": [{"$ref": "#/components/schemas/RedirectRules"}, {"type": "null"}], "description": "null or [] takes them away; a malformed rule: 422 invalid_rules, the error naming its field (e.g. rules[2].when.cidr[0])."},
          "split": {"oneOf": [{"$ref": "#/components/schemas/SplitTargets"}, {"type": "null"}], "description": "null or [] takes it away; malformed: 422 invalid_split."},
          "title": {"type": "string", "maxLength": 300, "description": "The target page's title, by hand: plain text without control characters."},
          "description": {"type": "string", "maxLength": 500, "description": "The target page's description, by hand."}
        }
      },
      "RedirectRules": {
        "type": "array", "maxItems": 25,
        "description": "In order: the first rule whose conditions all hold sends the visitor to its target (with its status, else the link's); then the split; then longUrl.",
        "items": {
          "type": "object",
          "required": ["target"],
          "additionalProperties": false,
          "properties": {
            "target": {"type": "string", "description": "Checked as url is."},
            "status": {"enum": [301, 302, 307, 308]},
            "when": {
              "type": "object",
              "additionalProperties": false,
              "description": "Every key optional; a list holds when any of its values does, and every key given must hold.",
              "properties": {
                "device": {"type": "array", "minItems": 1, "maxItems": 50, "items": {"enum": ["desktop", "phone", "tablet"]}},
                "os": {"type": "array", "minItems": 1, "maxItems": 50, "items": {"type": "string"}, "description": "As the statistics name systems: Android, iOS, iPadOS, HarmonyOS, ChromeOS, Windows, macOS, Linux."},
                "browser": {"type": "array", "minItems": 1, "maxItems": 50, "items": {"type": "string"}, "description": "As the statistics name browsers: Chrome, Firefox, Safari, Edge, Opera, WeChat..."},
                "language": {"type": "array", "minItems": 1, "maxItems": 50, "items": {"type": "string", "maxLength": 35}, "description": "Language ranges (fr, zh-TW): holds when one of the languages the visitor's Accept-Language wants most is the range or narrower."},
                "country": {"type": "array", "minItems": 1, "maxItems": 50, "items": {"type": "string", "pattern": "^[A-Za-z]{2}$"}, "description": "ISO 3166 codes, by --geoip."},
                "cidr": {"type": "array", "minItems": 1, "maxItems": 50, "items": {"type": "string"}, "description": "IPv4 or IPv6 ranges of the client's address."},
                "query": {"type": "object", "minProperties": 1, "maxProperties": 20, "additionalProperties": {"type": ["string", "null"], "maxLength": 256}, "description": "Each parameter present (null) or equal to the value."},
                "after": {"type": "string", "description": "ISO 8601: from then on. Without an offset, in zone (or UTC)."},
                "before": {"type": "string", "description": "ISO 8601: until then."},
                "zone": {"type": "string", "description": "A zone of the system's zone data (Asia/Shanghai) for after and before."}
              }
            }
          }
        }
      },
      "SplitTargets": {
        "type": "array", "maxItems": 10,
        "description": "Two or more targets by weight, the same visitor always to the same one; longUrl when there are none. [] is none.",
        "items": {
          "type": "object",
          "required": ["target", "weight"],
          "additionalProperties": false,
          "properties": {
            "target": {"type": "string"},
            "weight": {"type": "integer", "minimum": 1, "maximum": 1000000}
          }
        }
      },
      "NewLink": {
        "allOf": [{"$ref": "#/components/schemas/LinkFields"}],
        "type": "object",
        "required": ["url"],
        "properties": {
          "alias": {"type": ["string", "null"], "pattern": "^[A-Za-z0-9_-]{3,32}$"}
        },
        "unevaluatedProperties": false
      },
      "LinkPatch": {
        "allOf": [{"$ref": "#/components/schemas/LinkFields"}],
        "type": "object",
        "minProperties": 1,
        "unevaluatedProperties": false
      },
      "LinkList": {
        "type": "object",
        "required": ["links", "nextCursor"],
        "additionalProperties": false,
        "properties": {
          "links": {"type": "array", "items": {"$ref": "#/components/schemas/Link"}},
          "nextCursor": {"type": ["string", "null"]}
        }
      },
      "ImportReport": {
        "type": "object",
        "required": ["format", "rows", "added", "present", "clashes", "refused", "refusedRows"],
        "additionalProperties": false,
        "properties": {
          "format": {"enum": ["kurzo-csv", "kurzo-ndjson", "yourls", "shlink", "kutt", "auto"], "description": "What the body turned out to be."},
          "rows": {"type": "integer", "minimum": 0},
          "added": {"type": "integer", "minimum": 0},
          "present": {"type": "integer", "minimum": 0, "description": "Rows whose code is here with the same target already."},
          "clashes": {"type": "integer", "minimum": 0, "description": "Rows whose code belongs to another target here: left out."},
          "refused": {"type": "integer", "minimum": 0},
          "refusedRows": {
            "type": "array", "maxItems": 1000, "description": "The first refused rows, in the order of the body.",
            "items": {
              "type": "object",
              "required": ["line", "code", "reason"],
              "additionalProperties": false,
              "properties": {"line": {"type": "integer", "minimum": 1}, "code": {"type": "string"}, "reason": {"type": "string"}}
            }
          }
        }
      },
      "Deleted": {
        "type": "object",
        "required": ["code", "deleted"],
        "additionalProperties": false,
        "properties": {"code": {"type": "string"}, "deleted": {"const": true}}
      }
    },
    "responses": {
      "Error": {
        "description": "A refusal, with a stable code.",
        "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}
      },
      "Link": {
        "description": "The link.",
        "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Link"}}}
      }
    }
  },
  "paths": {
    "/api/v1/links": {
      "get": {
        "operationId": "listLinks",
        "summary": "One page of links, newest first: the key's own, or every link for an admin's.",
        "security": [{"bearer": ["links:read"]}],
        "parameters": [
          {"name": "q", "in": "query", "schema": {"type": "string", "maxLength": 256}, "description": "A part of the target or the code."},
          {"name": "tag", "in": "query", "schema": {"type": "string", "maxLength": 256}},
          {"name": "domain", "in": "query", "schema": {"type": "string", "maxLength": 256}, "description": "Only the links on this host name; unknown: 400 unknown_domain."},
          {"name": "limit", "in": "query", "schema": {"type": "integer", "minimum": 1, "maximum": 1000, "default": 50}},
          {"name": "cursor", "in": "query", "schema": {"type": "string"}, "description": "The nextCursor of the page before."}
        ],
        "responses": {
          "200": {"description": "A page.", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/LinkList"}}}},
          "400": {"$ref": "#/components/responses/Error"},
          "401": {"$ref": "#/components/responses/Error"},
          "403": {"$ref": "#/components/responses/Error"},
          "503": {"$ref": "#/components/responses/Error"}
        }
      },
      "post": {
        "operationId": "createLink",
        "summary": "Make a short link.",
        "security": [{"bearer": ["links:create"]}],
        "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/NewLink"}}}},
        "responses": {
          "200": {"$ref": "#/components/responses/Link"},
          "201": {"$ref": "#/components/responses/Link"},
          "400": {"$ref": "#/components/responses/Error"},
          "401": {"$ref": "#/components/responses/Error"},
          "403": {"$ref": "#/components/responses/Error"},
          "409": {"$ref": "#/components/responses/Error"},
          "413": {"$ref": "#/components/responses/Error"},
          "422": {"$ref": "#/components/responses/Error"},
          "429": {"$ref": "#/components/responses/Error"},
          "503": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/links/{code}": {
      "parameters": [{"$ref": "#/components/parameters/code"}, {"$ref": "#/components/parameters/linkDomain"}],
      "get": {
        "operationId": "getLink",
        "summary": "Read one link. Without a key any link reads; with an account's key only its own.",
        "security": [{}, {"bearer": ["links:read"]}],
        "responses": {
          "200": {"$ref": "#/components/responses/Link"},
          "403": {"$ref": "#/components/responses/Error"},
          "404": {"$ref": "#/components/responses/Error"},
          "422": {"$ref": "#/components/responses/Error"},
          "503": {"$ref": "#/components/responses/Error"}
        }
      },
      "patch": {
        "operationId": "editLink",
        "summary": "Change the target or any rule; null clears a rule. Answered once it is kept.",
        "security": [{"bearer": ["links:edit"]}],
        "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/LinkPatch"}}}},
        "responses": {
          "200": {"$ref": "#/components/responses/Link"},
          "400": {"$ref": "#/components/responses/Error"},
          "401": {"$ref": "#/components/responses/Error"},
          "403": {"$ref": "#/components/responses/Error"},
          "404": {"$ref": "#/components/responses/Error"},
          "422": {"$ref": "#/components/responses/Error"},
          "503": {"$ref": "#/components/responses/Error"}
        }
      },
      "delete": {
        "operationId": "deleteLink",
        "summary": "Delete a link; its code is never given to another.",
        "security": [{"bearer": ["links:edit"]}],
        "responses": {
          "200": {"description": "Deleted.", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Deleted"}}}},
          "401": {"$ref": "#/components/responses/Error"},
          "403": {"$ref": "#/components/responses/Error"},
          "404": {"$ref": "#/components/responses/Error"},
          "422": {"$ref": "#/components/responses/Error"},
          "503": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/links/bulk": {
      "post": {
        "operationId": "bulkLinks",
        "summary": "Delete, tag or untag many links in one request: named by codes (\"CODE\" on the default domain, \"HOST/CODE\" on another), or by a filter of the list (at most 1000 links; more is true when the filter matched more). Each link is checked as if asked alone: another account's link is not_found. The body is checked whole before anything changes.",
        "security": [{"bearer": []}],
        "requestBody": {
          "required": true,
          "content": {"application/json": {"schema": {
            "type": "object",
            "required": ["action"],
            "additionalProperties": false,
            "properties": {
              "action": {"enum": ["delete", "tag", "untag"]},
              "codes": {"type": "array", "minItems": 1, "maxItems": 1000, "items": {"type": "string"}},
              "filter": {
                "type": "object",
                "additionalProperties": false,
                "properties": {
                  "q": {"type": "string"}, "tag": {"type": "string"}, "domain": {"type": "string"},
                  "owner": {"type": "integer", "description": "An admin's only; anyone else's filter is of their own links."},
                  "state": {"enum": ["any", "password", "expiring", "limited", "gone"]}
                }
              },
              "tags": {"type": "array", "minItems": 1, "maxItems": 20, "items": {"type": "string", "minLength": 1, "maxLength": 64}, "description": "For tag and untag only."}
            }
          }}}
        },
        "responses": {
          "200": {"description": "What became of each link, in the order asked.", "content": {"application/json": {"schema": {
            "type": "object",
            "required": ["action", "changed", "more", "results"],
            "additionalProperties": false,
            "properties": {
              "action": {"enum": ["delete", "tag", "untag"]},
              "changed": {"type": "integer", "minimum": 0},
              "more": {"type": "boolean"},
              "results": {"type": "array", "items": {
                "type": "object",
                "required": ["code", "domain", "result"],
                "additionalProperties": false,
                "properties": {
                  "code": {"type": "string"},
                  "domain": {"type": "string"},
                  "result": {"enum": ["deleted", "tagged", "untagged", "unchanged", "not_found", "too_many_tags", "failed"]}
                }
              }}
            }
          }}}},
          "400": {"$ref": "#/components/responses/Error"},
          "401": {"$ref": "#/components/responses/Error"},
          "403": {"$ref": "#/components/responses/Error"},
          "413": {"$ref": "#/components/responses/Error"},
          "422": {"$ref": "#/components/responses/Error"},
          "503": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/orphan-visits": {
      "get": {
        "operationId": "orphanVisits",
        "summary": "Visits that found no link, per domain and day: to its bare address and to codes it has no link for (crawlers and HEAD left out). Admins only.",
        "security": [{"bearer": []}],
        "parameters": [
          {"name": "from", "in": "query", "schema": {"type": "string", "format": "date"}},
          {"name": "to", "in": "query", "schema": {"type": "string", "format": "date"}}
        ],
        "responses": {
          "200": {
            "description": "Each domain's orphan visits in the range (the last 30 days by default).",
            "content": {"application/json": {"schema": {"$ref": "#/components/schemas/OrphanVisits"}}}
          },
          "400": {"$ref": "#/components/responses/Error"},
          "401": {"$ref": "#/components/responses/Error"},
          "403": {"$ref": "#/components/responses/Error"},
          "503": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/links/export": {
      "get": {
        "operationId": "exportLinks",
        "summary": "Every link, streamed as it is read (chunked): NDJSON, one Link per line, or CSV under a header line (code, shortUrl, longUrl, createdAt, visits, tags joined by |, expiresAt, maxVisits, passwordProtected, redirectStatus, forwardQuery, domain). A body cut short (no last chunk) means the store failed on the way. One export runs at a time.",
        "security": [{"bearer": ["admin"]}],
        "parameters": [
          {"name": "format", "in": "query", "schema": {"enum": ["ndjson", "csv"], "default": "ndjson"}}
        ],
        "responses": {
          "200": {
            "description": "The links; in NDJSON each line is one Link.",
            "content": {
              "application/x-ndjson": {"schema": {"$ref": "#/components/schemas/Link"}},
              "text/csv": {"schema": {"type": "string"}}
            }
          },
          "400": {"$ref": "#/components/responses/Error"},
          "401": {"$ref": "#/components/responses/Error"},
          "403": {"$ref": "#/components/responses/Error"},
          "503": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/links/import": {
      "post": {
        "operationId": "importLinks",
        "summary": "Store the links of a body of at most 1 MiB, with their codes, each checked as a new link: this service's NDJSON or CSV export, or the CSV export of YOURLS, Shlink or Kutt. Bad rows are refused by line and the rest stored; a row whose code is here with the same target counts as present, so a second import adds nothing.",
        "security": [{"bearer": ["admin"]}],
        "parameters": [
          {"name": "format", "in": "query", "schema": {"enum": ["auto", "kurzo-csv", "kurzo-ndjson", "yourls", "shlink", "kutt"], "default": "auto"}}
        ],
        "requestBody": {
          "required": true,
          "content": {"text/csv": {"schema": {"type": "string"}}, "application/x-ndjson": {"schema": {"type": "string"}}}
        },
        "responses": {
          "200": {"description": "What was stored and refused.", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/ImportReport"}}}},
          "400": {"$ref": "#/components/responses/Error"},
          "401": {"$ref": "#/components/responses/Error"},
          "403": {"$ref": "#/components/responses/Error"},
          "413": {"$ref": "#/components/responses/Error"},
          "503": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/webhooks": {
      "get": {
        "operationId": "listWebhooks",
        "summary": "The asker's webhook endpoints (an admin's: all).",
        "security": [{"bearer": []}],
        "responses": {
          "200": {"description": "The endpoints, without their secrets.", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/WebhookList"}}}},
          "401": {"$ref": "#/components/responses/Error"},
          "403": {"$ref": "#/components/responses/Error"},
          "503": {"$ref": "#/components/responses/Error"}
        }
      },
      "post": {
        "operationId": "createWebhook",
        "summary": "Register an endpoint: an admin's hears of every link, an account's of its own links. link.visited comes once per visit flush, with each link's new visits.",
        "security": [{"bearer": []}],
        "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/NewWebhook"}}}},
        "responses": {
          "201": {"description": "Registered; the secret is in this answer only.", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Webhook"}}}},
          "401": {"$ref": "#/components/responses/Error"},
          "403": {"$ref": "#/components/responses/Error"},
          "409": {"$ref": "#/components/responses/Error"},
          "413": {"$ref": "#/components/responses/Error"},
          "422": {"$ref": "#/components/responses/Error"},
          "503": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/webhooks/{id}": {
      "parameters": [{"name": "id", "in": "path", "required": true, "schema": {"type": "integer", "minimum": 1}}],
      "get": {
        "operationId": "getWebhook",
        "summary": "One endpoint; another account's is 404.",
        "security": [{"bearer": []}],
        "responses": {
          "200": {"description": "The endpoint.", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Webhook"}}}},
          "401": {"$ref": "#/components/responses/Error"},
          "403": {"$ref": "#/components/responses/Error"},
          "404": {"$ref": "#/components/responses/Error"},
          "503": {"$ref": "#/components/responses/Error"}
        }
      },
      "delete": {
        "operationId": "deleteWebhook",
        "summary": "Remove an endpoint and its deliveries.",
        "security": [{"bearer": []}],
        "responses": {
          "204": {"description": "Removed."},
          "401": {"$ref": "#/components/responses/Error"},
          "403": {"$ref": "#/components/responses/Error"},
          "404": {"$ref": "#/components/responses/Error"},
          "503": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/webhooks/{id}/resume": {
      "parameters": [{"name": "id", "in": "path", "required": true, "schema": {"type": "integer", "minimum": 1}}],
      "post": {
        "operationId": "resumeWebhook",
        "summary": "End a pause; what waits is tried again.",
        "security": [{"bearer": []}],
        "responses": {
          "200": {"description": "The endpoint.", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Webhook"}}}},
          "401": {"$ref": "#/components/responses/Error"},
          "403": {"$ref": "#/components/responses/Error"},
          "404": {"$ref": "#/components/responses/Error"},
          "503": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/webhooks/{id}/deliveries": {
      "parameters": [{"name": "id", "in": "path", "required": true, "schema": {"type": "integer", "minimum": 1}}],
      "get": {
        "operationId": "listDeliveries",
        "summary": "The endpoint's delivery log, newest first, 100 a page.",
        "security": [{"bearer": []}],
        "parameters": [{"name": "before", "in": "query", "schema": {"type": "integer", "minimum": 1}}],
        "responses": {
          "200": {"description": "Its deliveries.", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/DeliveryLog"}}}},
          "401": {"$ref": "#/components/responses/Error"},
          "403": {"$ref": "#/components/responses/Error"},
          "404": {"$ref": "#/components/responses/Error"},
          "503": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/webhooks/{id}/deliveries/{delivery}/redeliver": {
      "parameters": [
        {"name": "id", "in": "path", "required": true, "schema": {"type": "integer", "minimum": 1}},
        {"name": "delivery", "in": "path", "required": true, "schema": {"type": "integer", "minimum": 1}}
      ],
      "post": {
        "operationId": "redeliver",
        "summary": "Send a delivery again (same webhook-id), with a whole retry period before it.",
        "security": [{"bearer": []}],
        "responses": {
          "202": {"description": "Due again now.", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Redelivery"}}}},
          "401": {"$ref": "#/components/responses/Error"},
          "403": {"$ref": "#/components/responses/Error"},
          "404": {"$ref": "#/components/responses/Error"},
          "503": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/openapi.json": {
      "get": {
        "operationId": "getDescription",
        "summary": "This description.",
        "responses": {"200": {"description": "OpenAPI 3.1.", "content": {"application/json": {"schema": {"type": "object"}}}}}
      }
    }
  }
}
)json";

} // namespace

// Builds the answer for GET /api/v1/openapi.json. It takes no input and reads no shared state, so
// every call returns the same status, body and type. A fresh Answer is made on each call, which
// means each request gets its own body string and no answer shares its body with another.
Answer OpenApiAnswer()
{
    // std::string(Description) copies the characters of the view into a new string, so the Answer
    // owns its body, while Description keeps pointing at the literal, which lives for the whole
    // program. The status is fixed at 200 because the text is built into the program and no path
    // here can fail.
    Answer answer = MakeAnswer(200, std::string(Description), Shield::Json);
    // This runs after MakeAnswer, so the content type the answer carries is JsonType whatever
    // MakeAnswer set before it. The document names application/json as this operation's one
    // content type, and the tests that read the description rely on that.
    answer.contentType = JsonType;
    return answer;
}

} // namespace KurzoShare::Web
