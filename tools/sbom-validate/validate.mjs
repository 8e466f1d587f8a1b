// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Validates a CycloneDX JSON SBOM against the JSON schema of the CycloneDX version it
// declares, with the schemas bundled in the CycloneDX library (strict: no property
// the schema does not know). Prints "valid CycloneDX X.Y" and exits 0, or prints the
// schema's complaints and exits 1.
//   node validate.mjs FILE.cdx.json
import { readFileSync } from 'node:fs'
import * as CDX from '@cyclonedx/cyclonedx-library'

const file = process.argv[2]
const text = readFileSync(file, 'utf8')
const declared = JSON.parse(text).specVersion
const version = Object.values(CDX.Spec.Version).find(v => v === declared)
if (version === undefined) {
  console.log(`${file}: specVersion ${declared} is not one the library knows`)
  process.exit(1)
}
const errors = await new CDX.Validation.JsonStrictValidator(version).validate(text)
if (errors === null) {
  console.log(`${file}: valid CycloneDX ${version} (strict JSON schema)`)
} else {
  console.log(`${file}: not valid CycloneDX ${version}:`)
  console.log(JSON.stringify(errors, null, 2))
  process.exit(1)
}
